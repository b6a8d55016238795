// The settings dialog of the main window: its five tabs, the cache
// confirmation over it, and the commands it calls by default.
import type { ComponentChildren } from "preact";
import { useEffect, useMemo, useReducer, useRef } from "preact/hooks";

import { ensureTmdbConfigured, testTmdbApiKey } from "../library/library-commands";
import { getCacheInfo, clearCacheCategory } from "../media/media-commands";
import type { MusicWindowCloseAction, WindowMode } from "../media/storage";
import { setHardwareAccelerationEnabled } from "../player/playback-core-commands";
import { type SubtitleProviderEntry, providerEntries } from "../player/subtitles/providers";
import { getAppVersion } from "../shell/shell-commands";
import { AppIcon } from "../ui/AppIcon";
import { Dialog, ModalHead } from "../ui/Dialog";
import {
  CACHE_CATEGORIES,
  RATE_TICKS,
  cacheTotalText,
  cacheValueText,
  clearingPlan,
  offersPreserveLibrary,
  offersPreserveSubtitle,
  rateFill,
  rateText,
  targetLabel,
} from "./settings-model";
import { type SettingsCommands, SettingsSession, type SettingsTab } from "./settings-session";

export const SETTINGS_COMMANDS: SettingsCommands = {
  appVersion: getAppVersion,
  cacheInfo: getCacheInfo,
  clearCategory: clearCacheCategory,
  tmdbStatus: async () => (await ensureTmdbConfigured())?.tmdb,
  testTmdbKey: testTmdbApiKey,
  setHardwareAcceleration: setHardwareAccelerationEnabled,
};

export interface SettingsDialogProps {
  onClose: () => void;
  onRateChange: (rate: number) => void;
  onShowProgressChange: (show: boolean) => void;
  commands?: SettingsCommands;
}

const TABS: { id: SettingsTab; label: string; icon: string }[] = [
  { id: "general", label: "常规", icon: "settings" },
  { id: "playback", label: "播放", icon: "play" },
  { id: "library", label: "影库", icon: "film" },
  { id: "subtitles", label: "字幕", icon: "subtitle" },
  { id: "about", label: "关于", icon: "info" },
];

const FORMATS = [
  { title: "视频容器 / 文件入口", formats: "AVI、ASF/WMV、FLV、MKV/WebM、MOV/MP4、MPEG-TS（TS/MTS/M2TS/M2T）、MPEG-PS（MPG/MPEG/VOB）、RM/RMVB" },
  { title: "音频容器 / 文件入口", formats: "WAV、OGG、FLAC、AAC、MP3、IFF/AIFF、WMA、WavPack（WV）、DSD/DSDIFF（DSF/DFF）" },
  { title: "流媒体", formats: "HLS（M3U8）、DASH（MPD）；光盘与 ISO 镜像（DVD-Video、Blu-ray、SACD）暂不支持播放" },
  { title: "视频解码器", formats: "H.264、HEVC/H.265、VP9、VP8、AV1、MPEG-2、MPEG-1/4、WMV 1/2/3、VC-1、RV10/20/30/40、FLV/H.263" },
  { title: "音频解码器", formats: "AAC、MP3、AC3/EAC3、DTS、WMA 1/2、Vorbis、Opus、Cook、FLAC、ALAC、PCM 16/24/32-bit、WavPack、TrueHD、DTS-HD MA、DSD/DST" },
];

const CLOSE_ACTION_NOTES: Record<MusicWindowCloseAction, string> = {
  stop: "已记住：关闭窗口时停止音乐播放。",
  mini: "已记住：关闭窗口时切换到迷你模式继续播放。",
  ask: "每次关闭音乐播放窗口时都会询问。",
};

const WINDOW_MODES: { id: WindowMode; label: string }[] = [
  { id: "adaptive", label: "自适应窗口" },
  { id: "fit-video", label: "窗口适应视频" },
  { id: "fullscreen", label: "自动全屏" },
];

const TMDB_SETTINGS_PAGE = "https://www.themoviedb.org/settings/api";

function Section({ title, note, aside, children }: { title: string; note: string; aside?: ComponentChildren; children?: ComponentChildren }) {
  return (
    <section class="settings-section">
      <header class="settings-section-head">
        <div>
          <h3>{title}</h3>
          <p>{note}</p>
        </div>
        {aside}
      </header>
      {children}
    </section>
  );
}

function Toggle({ label, description, on, disabled, onToggle }: { label: string; description: string; on: boolean; disabled?: boolean; onToggle: (on: boolean) => void }) {
  return (
    <div class="settings-toggle-row">
      <div class="settings-row-text">
        <strong>{label}</strong>
        <span>{description}</span>
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-label={label}
        class={on ? "settings-switch is-on" : "settings-switch"}
        disabled={disabled}
        onClick={() => onToggle(!on)}
      >
        <span class="settings-switch-knob" aria-hidden="true" />
      </button>
    </div>
  );
}

function Field({ label, description, children }: { label: string; description: string; children?: ComponentChildren }) {
  return (
    <div class="settings-field">
      <div class="settings-row-text">
        <strong>{label}</strong>
        <span>{description}</span>
      </div>
      <div class="settings-field-control">{children}</div>
    </div>
  );
}

function GeneralTab({ session }: { session: SettingsSession }) {
  const { settings, usage, usageLoading, clearing, cacheMessage } = session.state;
  const disabled = session.clearingDisabled;
  return (
    <>
      <Section title="应用行为" note="控制应用退出和显示方式。">
        <Toggle
          label="退出时清理播放记录"
          description="关闭应用时删除最近播放列表和播放进度。"
          on={settings.clearHistoryOnExit}
          onToggle={(on) => session.change("clearHistoryOnExit", on)}
        />
      </Section>
      <Section
        title="缓存管理"
        note="缓存只占用应用数据目录，不会删除视频、音频或原始字幕文件。"
        aside={<strong class="settings-cache-total">{cacheTotalText(usage, usageLoading)}</strong>}
      >
        <Field label="缓存目录" description="当前使用应用数据目录；自定义目录迁移待接入。">
          <span class="settings-path">{settings.cacheDirectory}</span>
          <button type="button" class="secondary-button" disabled title="缓存目录迁移待接入">
            选择目录
          </button>
        </Field>
        <Field label="缓存大小" description="缓存上限策略待接入，当前由客户端按分类自动维护。">
          <select class="settings-select" aria-label="缓存大小（待接入）" value={settings.cacheLimit} disabled>
            {["512 MB", "1 GB", "2 GB", "不限制"].map((limit) => (
              <option key={limit} value={limit}>
                {limit}
              </option>
            ))}
          </select>
        </Field>
        <div class="settings-cache-list" role="list" aria-label="缓存分类">
          {CACHE_CATEGORIES.map((category) => (
            <div class="settings-cache-row" role="listitem" key={category.id} data-category={category.id}>
              <div class="settings-row-text">
                <strong>{category.label}</strong>
                <span>{category.description}</span>
              </div>
              <span class="settings-cache-value">{cacheValueText(usage, usageLoading, category.id)}</span>
              <button
                type="button"
                class="secondary-button"
                aria-label={`清理${category.label}`}
                disabled={disabled}
                onClick={() => session.askToClear(category.id)}
              >
                {clearing === category.id ? "清理中" : "清理"}
              </button>
            </div>
          ))}
        </div>
        <footer class="settings-cache-footer">
          <span class="settings-cache-message" role="status">
            {cacheMessage || "仅清理可重新生成的缓存内容。"}
          </span>
          <button type="button" class="primary-button" disabled={disabled} onClick={() => session.askToClear("all")}>
            {clearing === "all" ? "清理中" : "一键清理"}
          </button>
        </footer>
      </Section>
      <Section title="隐私保护" note="应用锁功能接入后，可在启动和切换账号时验证身份。">
        <Toggle label="应用加锁" description="暂未接入，当前不可用。" on={settings.appLock} disabled onToggle={() => {}} />
      </Section>
      <Section title="联系我们" note="产品反馈和版本公告将统一在 Telegram 发布。">
        <div class="settings-field">
          <div class="settings-row-text">
            <strong>Telegram 群组</strong>
            <span>群组链接待配置</span>
          </div>
          <span class="settings-mark">待接入</span>
        </div>
      </Section>
    </>
  );
}

function RateSlider({ rate, onChange }: { rate: number; onChange: (rate: number) => void }) {
  return (
    <div class="settings-rate" style={{ "--settings-rate-fill": `${rateFill(rate) * 100}%` }}>
      <div class="settings-rate-line">
        <input
          type="range"
          class="settings-rate-slider"
          aria-label="默认播放速度"
          min={0.5}
          max={3}
          step={0.05}
          value={rate}
          onInput={(event) => onChange(Number(event.currentTarget.value))}
        />
        <output class="settings-rate-value">{rateText(rate)}</output>
      </div>
      <div class="settings-rate-ticks" aria-hidden="true">
        {RATE_TICKS.map((tick) => (
          <span key={tick}>{tick}</span>
        ))}
      </div>
    </div>
  );
}

function PlaybackTab({ session }: { session: SettingsSession }) {
  const { settings } = session.state;
  return (
    <>
      <Section title="播放进度" note="播放进度会同步到当前客户端的应用数据中。">
        <Toggle
          label="显示播放进度"
          description="在影库和最近播放中显示已观看进度。"
          on={settings.rememberProgress}
          onToggle={(on) => session.change("rememberProgress", on)}
        />
        <Toggle
          label="记录播放位置"
          description="下次打开同一媒体时，从上次停止的位置继续。"
          on={settings.recordPosition}
          onToggle={(on) => session.change("recordPosition", on)}
        />
      </Section>
      <Section title="音乐播放窗口" note="管理关闭独立音乐播放窗口时的默认行为。">
        <Field label="关闭窗口确认" description={CLOSE_ACTION_NOTES[settings.musicWindowCloseAction]}>
          <button
            type="button"
            class="secondary-button"
            disabled={settings.musicWindowCloseAction === "ask"}
            onClick={() => session.change("musicWindowCloseAction", "ask")}
          >
            {settings.musicWindowCloseAction === "ask" ? "每次询问" : "恢复关闭确认"}
          </button>
        </Field>
      </Section>
      <Section title="默认播放" note="新打开的视频将使用这些默认值。">
        <Field label="默认播放速度" description="">
          <RateSlider rate={settings.defaultPlaybackRate} onChange={(rate) => session.change("defaultPlaybackRate", rate)} />
        </Field>
        <Toggle
          label="启用硬件加速"
          description="本版本的播放核心只以软件解码视频，暂不支持硬件解码；此开关仅保存偏好，不改变解码方式。"
          on={settings.hardwareAcceleration}
          onToggle={(on) => session.change("hardwareAcceleration", on)}
        />
        <Field label="视频默认窗口" description="三种模式都会保持视频原始比例，不会拉伸变形。">
          <div class="settings-choice" role="radiogroup" aria-label="视频默认窗口">
            {WINDOW_MODES.map((mode) => (
              <button
                type="button"
                role="radio"
                key={mode.id}
                aria-checked={settings.windowMode === mode.id}
                class={settings.windowMode === mode.id ? "settings-choice-button is-active" : "settings-choice-button"}
                onClick={() => session.change("windowMode", mode.id)}
              >
                {mode.label}
              </button>
            ))}
          </div>
        </Field>
      </Section>
      <Section title="截图" note="截图保存为 PNG，不影响视频播放。">
        <Field label="截图保存目录" description="当前保存到系统下载位置；自定义目录待接入。">
          <span class="settings-path">{settings.screenshotDirectory}</span>
          <button type="button" class="secondary-button" disabled title="截图目录设置待接入">
            选择目录
          </button>
        </Field>
      </Section>
    </>
  );
}

function LibraryTab({ session }: { session: SettingsSession }) {
  const { tmdb, tmdbField, tmdbMessage, tmdbTesting } = session.state;
  const mark = tmdb.verified ? "已验证" : tmdb.configured ? "已配置" : "未配置";
  return (
    <Section
      title="TMDB 配置"
      note="用于影库刮削海报、简介、演员和类型信息。"
      aside={<span class={tmdb.verified ? "settings-mark is-success" : "settings-mark"}>{mark}</span>}
    >
      <form
        class="settings-credential-line"
        onSubmit={(event) => {
          event.preventDefault();
          void session.verifyTmdb();
        }}
      >
        <label>
          <span>API Key / Read Access Token</span>
          <input
            class="text-field"
            type="password"
            autocomplete="off"
            spellcheck={false}
            placeholder={tmdb.configured ? "已保存配置，重新输入可更新" : "输入 TMDB API Key 或 Read Access Token"}
            value={tmdbField}
            onInput={(event) => session.setTmdbField(event.currentTarget.value)}
          />
        </label>
        <button type="submit" class="primary-button" disabled={tmdbTesting}>
          {tmdbTesting ? "验证中" : "验证并保存"}
        </button>
      </form>
      <p class={tmdb.verified ? "settings-status is-success" : "settings-status"} role="status">
        {tmdbMessage}
      </p>
      <p class="settings-help-line">
        在 TMDB 的{" "}
        <a href={TMDB_SETTINGS_PAGE} target="_blank" rel="noreferrer">
          API 设置页
        </a>{" "}
        申请凭据；凭据由影库配置服务保存在本机，设置页不会显示已保存的内容。
      </p>
    </Section>
  );
}

function ProviderCard({ session, provider }: { session: SettingsSession; provider: SubtitleProviderEntry }) {
  const blank = provider.credential.trim() === "";
  const fieldLabel = `${provider.label} ${provider.credentialLabel}`;
  return (
    <article class="settings-provider-card" data-provider={provider.id}>
      <header>
        <div>
          <h4>{`字幕搜索 · ${provider.label}`}</h4>
          <span class="settings-mark">{provider.badge}</span>
        </div>
        <button
          type="button"
          role="switch"
          aria-checked={provider.enabled}
          aria-label={`启用${provider.label}`}
          class={provider.enabled ? "settings-switch is-on" : "settings-switch"}
          onClick={() => session.setProviderEnabled(provider.id, !provider.enabled)}
        >
          <span class="settings-switch-knob" aria-hidden="true" />
        </button>
      </header>
      <p>{provider.description}</p>
      <p class="settings-provider-quota">
        {`${provider.quota}。到 `}
        <a href={provider.site.url} target="_blank" rel="noreferrer">
          {provider.site.name}
        </a>
        {" 获取凭据，留空则不启用该源。"}
      </p>
      <div class="settings-credential-line">
        <label>
          <span>{fieldLabel}</span>
          <input
            class="text-field"
            type="password"
            autocomplete="off"
            spellcheck={false}
            placeholder={provider.placeholder}
            value={provider.credential}
            onInput={(event) => session.setProviderKey(provider.id, event.currentTarget.value)}
          />
        </label>
        <button type="button" class="primary-button" disabled={blank} onClick={() => session.saveProvider(provider.id)}>
          {provider.enabled ? "更新凭据" : "保存并启用"}
        </button>
      </div>
    </article>
  );
}

function SubtitlesTab({ session }: { session: SettingsSession }) {
  return (
    <Section
      title="字幕搜索源"
      note="启用后会同步到独立播放窗口的在线字幕搜索。"
      aside={<span class="settings-mark is-success">真实 API</span>}
    >
      {providerEntries(session.providers.settings).map((provider) => (
        <ProviderCard key={provider.id} session={session} provider={provider} />
      ))}
    </Section>
  );
}

function AboutTab({ session }: { session: SettingsSession }) {
  const version = session.state.version ? `v${session.state.version}` : "读取中";
  return (
    <>
      <div class="settings-product">
        <span class="settings-product-mark">
          <AppIcon name="film" size={28} />
        </span>
        <div>
          <span class="modal-kicker">QelKestrin桌面端</span>
          <h3>QelKestrin</h3>
          <span class="settings-version">{version}</span>
        </div>
      </div>
      <Section
        title="ZoziveDed Core 支持格式"
        note="扩展名只负责打开入口，实际编码能力以当前媒体的 Core capability matrix 为准。"
        aside={<span class="settings-mark">SDK</span>}
      >
        <table class="settings-format-table">
          <tbody>
            {FORMATS.map((row) => (
              <tr key={row.title}>
                <th scope="row">{row.title}</th>
                <td>{row.formats}</td>
              </tr>
            ))}
          </tbody>
        </table>
        <p class="settings-help-line">视频以软件解码，暂不支持硬件解码；光盘与 ISO 镜像暂不支持播放。</p>
      </Section>
      <dl class="settings-about-list">
        <dt>版本</dt>
        <dd>{version}</dd>
        <dt>产品定位</dt>
        <dd>播放本地与云盘中的视频和音乐，并整理成带海报与字幕的个人影音库。</dd>
      </dl>
    </>
  );
}

function CacheConfirm({ session }: { session: SettingsSession }) {
  const confirmation = session.state.confirmation;
  if (!confirmation) return null;
  const label = targetLabel(confirmation.category);
  const something = clearingPlan(confirmation).length > 0;
  return (
    <Dialog
      class="settings-cache-confirm-modal"
      labelledBy="settings-cache-confirm-title"
      layer={{ class: "modal-backdrop settings-cache-confirm-backdrop", press: "click", nested: true }}
      onClose={() => session.cancelClearing()}
    >
      <ModalHead
        kicker="CACHE MANAGEMENT"
        title={`确认清理${label}`}
        titleId="settings-cache-confirm-title"
        closeLabel="关闭确认弹窗"
        onClose={() => session.cancelClearing()}
      />
      <p class="modal-note">清理只会删除可重新生成的缓存，不会删除视频文件、影库记录或播放记录。请确认需要保留的内容。</p>
      {offersPreserveLibrary(confirmation.category) ? (
        <label class="settings-preserve">
          <input
            type="checkbox"
            checked={confirmation.preserveLibrary}
            onChange={(event) => session.setPreserve("preserveLibrary", event.currentTarget.checked)}
          />
          <span>
            <strong>保留影库海报和图片</strong>
            <small>建议保留。取消勾选会删除已缓存海报，之后需要重新下载或刮削。</small>
          </span>
        </label>
      ) : null}
      {offersPreserveSubtitle(confirmation.category) ? (
        <label class="settings-preserve">
          <input
            type="checkbox"
            checked={confirmation.preserveSubtitle}
            onChange={(event) => session.setPreserve("preserveSubtitle", event.currentTarget.checked)}
          />
          <span>
            <strong>保留字幕缓存</strong>
            <small>建议保留。取消勾选会删除已获取的字幕，之后需要重新搜索或下载。</small>
          </span>
        </label>
      ) : null}
      <p class="settings-confirm-line">{something ? "未勾选的缓存将被清理。" : "当前选项会保留全部相关缓存。"}</p>
      <div class="modal-actions">
        <button type="button" class="secondary-button" onClick={() => session.cancelClearing()}>
          取消
        </button>
        <button type="button" class="primary-button" onClick={() => void session.confirmClearing()}>
          {something ? "确认清理" : "保留并关闭"}
        </button>
      </div>
    </Dialog>
  );
}

export function SettingsDialog({ onClose, onRateChange, onShowProgressChange, commands = SETTINGS_COMMANDS }: SettingsDialogProps) {
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const handlers = useRef({ onRateChange, onShowProgressChange });
  handlers.current = { onRateChange, onShowProgressChange };
  const session = useMemo(
    () =>
      new SettingsSession({
        commands,
        host: {
          rateChanged: (rate) => handlers.current.onRateChange(rate),
          showProgressChanged: (show) => handlers.current.onShowProgressChange(show),
        },
        onChange: () => redraw(0),
      }),
    [],
  );
  useEffect(() => {
    void session.open();
    return () => session.close();
  }, []);

  const tab = session.state.tab;
  // Escape closes the confirmation first.
  return (
    <Dialog
      class="settings-modal settings-shell"
      labelledBy="settings-title"
      focusOnOpen
      layer={{ class: "modal-backdrop settings-backdrop", press: "click" }}
      onClose={onClose}
      escape="layer"
      onEscape={() => (session.state.confirmation ? session.cancelClearing() : onClose())}
      beside={<CacheConfirm session={session} />}
    >
      <ModalHead look="settings" kicker="ZOZIVEDED PREFERENCES" title="设置" titleId="settings-title" closeLabel="关闭设置" onClose={onClose} />
      <div class="settings-body">
        <nav class="settings-tabs" role="tablist" aria-label="设置分类">
          {TABS.map((entry) => (
            <button
              type="button"
              role="tab"
              key={entry.id}
              id={`settings-tab-${entry.id}`}
              aria-selected={tab === entry.id}
              aria-controls="settings-tab-panel"
              class={tab === entry.id ? "settings-tab is-active" : "settings-tab"}
              onClick={() => session.setTab(entry.id)}
            >
              <AppIcon name={entry.icon} size={16} />
              {entry.label}
            </button>
          ))}
        </nav>
        <div class="settings-content" role="tabpanel" id="settings-tab-panel" aria-labelledby={`settings-tab-${tab}`}>
          {tab === "general" ? <GeneralTab session={session} /> : null}
          {tab === "playback" ? <PlaybackTab session={session} /> : null}
          {tab === "library" ? <LibraryTab session={session} /> : null}
          {tab === "subtitles" ? <SubtitlesTab session={session} /> : null}
          {tab === "about" ? <AboutTab session={session} /> : null}
        </div>
      </div>
      <footer class="settings-footer">
        <span>偏好设置会自动保存</span>
        <button type="button" class="primary-button" onClick={onClose}>
          完成
        </button>
      </footer>
    </Dialog>
  );
}
