// The online subtitle search window: the service, the form, the status
// line and the results with their download buttons; and its manager view,
// where each service gets its credential and switch.
import { useEffect, useRef } from "preact/hooks";

import {
  MATCH_MODES,
  type MatchMode,
  type OnlineSubtitleSearch,
  SEARCH_LANGUAGES,
  type SearchLanguage,
  downloadButton,
} from "./online-search";
import { SUBTITLE_PROVIDER_INFO, type SubtitleProviderEntry, type SubtitleProviderId } from "./providers";
import { Dialog, ModalHead } from "../../ui/Dialog";

function ProviderCard({ search, provider }: { search: OnlineSubtitleSearch; provider: SubtitleProviderEntry }) {
  const configured = provider.enabled && provider.credential.trim() !== "";
  return (
    <article class="subtitle-provider-card" data-provider={provider.id}>
      <header>
        <strong>{provider.label}</strong>
        <span class="subtitle-provider-badge">{provider.badge}</span>
        <button
          type="button"
          role="switch"
          aria-checked={provider.enabled}
          aria-label={`${provider.label} ${provider.enabled ? "已启用" : "未启用"}`}
          class={provider.enabled ? "subtitle-provider-switch is-on" : "subtitle-provider-switch"}
          onClick={() => search.setEnabled(provider.id, !provider.enabled)}
        >
          {provider.enabled ? "已启用" : "未启用"}
        </button>
      </header>
      <p>{provider.description}</p>
      <label class="subtitle-provider-credential">
        <span>{provider.credentialLabel}</span>
        <input
          type="password"
          autocomplete="off"
          aria-label={`${provider.label} ${provider.credentialLabel}`}
          placeholder={provider.placeholder}
          value={provider.credential}
          onInput={(event) => search.setCredential(provider.id, (event.currentTarget as HTMLInputElement).value)}
        />
      </label>
      <p class="subtitle-provider-privacy">{provider.privacyNote}</p>
      <footer>
        <span>{configured ? "配置已生效" : "需要填写个人凭据"}</span>
        <button type="button" class="adjust-text-button" onClick={() => search.save(provider.id)}>
          {provider.enabled ? "更新凭据" : "保存并启用"}
        </button>
      </footer>
    </article>
  );
}

function ResultRows({ search }: { search: OnlineSubtitleSearch }) {
  const { results, searching, chosen, download } = search.state;
  if (searching) {
    return (
      <div class="subtitle-result-empty">
        <strong>正在搜索字幕</strong>
        <span>正在匹配影片名称和字幕语言</span>
      </div>
    );
  }
  if (results.length === 0) {
    return chosen ? (
      <div class="subtitle-result-empty">
        <strong>输入影片名称开始搜索</strong>
        <span>选择语言和匹配方式后开始搜索</span>
      </div>
    ) : (
      <div class="subtitle-result-empty">
        <strong>尚未启用字幕源</strong>
        <span>配置 API 凭据并启用来源后即可搜索</span>
        <button type="button" class="adjust-text-button" onClick={() => search.showManager(true)}>
          管理字幕源
        </button>
      </div>
    );
  }
  const locked = search.downloadBusy;
  return (
    <table class="subtitle-result-table" aria-label="在线字幕搜索结果">
      <thead>
        <tr>
          <th>字幕名称</th>
          <th>来源</th>
          <th>语言</th>
          <th>格式</th>
          <th>评分</th>
          <th>操作</th>
        </tr>
      </thead>
      <tbody>
        {results.map((result) => {
          const button = downloadButton(download, result.id);
          return (
            <tr key={result.id}>
              <td>
                <strong>{result.title}</strong>
                <span>{result.detail}</span>
              </td>
              <td>{chosen?.label ?? "字幕源"}</td>
              <td>{result.language}</td>
              <td>{result.format}</td>
              <td>★★★★★ {result.rating}</td>
              <td>
                <button
                  type="button"
                  class={button.added ? "subtitle-download-button is-added" : "subtitle-download-button"}
                  style={{ "--subtitle-download-progress": `${button.progress}%` }}
                  disabled={locked}
                  onClick={() => void search.download(result)}
                >
                  {button.text}
                </button>
              </td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

export function SubtitleSearchWindow({ search }: { search: OnlineSubtitleSearch }) {
  const state = search.state;
  const windowRef = useRef<HTMLElement>(null);
  useEffect(() => {
    if (!state.open) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") search.close();
    };
    const onPress = (event: PointerEvent) => {
      if (windowRef.current && !windowRef.current.contains(event.target as Node)) search.close();
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("pointerdown", onPress, true);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("pointerdown", onPress, true);
    };
  }, [state.open]);
  if (!state.open) return null;
  const usable = state.providers.filter((provider) => provider.enabled);
  const classes = state.managerView ? "subtitle-search-window is-provider-manager" : "subtitle-search-window";
  return (
    <Dialog panelRef={windowRef} class={classes} label={state.managerView ? "管理字幕源" : "搜索在线字幕"} modal={false}>
      <ModalHead look="subtitles" title={state.managerView ? "管理字幕源" : "搜索在线字幕"} onClose={() => search.close()} />
      {state.managerView ? (
        <div class="subtitle-provider-manager">
          <button type="button" class="adjust-text-button" onClick={() => search.showManager(false)}>
            返回字幕搜索
          </button>
          <h3>字幕源</h3>
          <p class="adjust-note">与客户端字幕设置同步</p>
          {state.providers.map((provider) => (
            <ProviderCard key={provider.id} search={search} provider={provider} />
          ))}
          <p class="subtitle-search-status" aria-live="polite">
            {state.status}
          </p>
        </div>
      ) : (
        <>
          <div class="subtitle-search-tools">
            <label>
              <span>字幕源</span>
              <select
                aria-label="字幕源"
                disabled={usable.length === 0}
                value={state.chosen?.id ?? ""}
                onChange={(event) => {
                  const value = (event.currentTarget as HTMLSelectElement).value;
                  search.chooseProvider(value === "" ? null : (value as SubtitleProviderId));
                }}
              >
                {usable.length === 0 ? <option value="">暂无已启用字幕源</option> : null}
                {usable.map((provider) => (
                  <option key={provider.id} value={provider.id}>
                    {SUBTITLE_PROVIDER_INFO[provider.id].label}
                  </option>
                ))}
              </select>
            </label>
            <button type="button" class="adjust-text-button" onClick={() => search.showManager(true)}>
              管理字幕源
            </button>
          </div>
          <form
            class="subtitle-search-form"
            onSubmit={(event) => {
              event.preventDefault();
              void search.search();
            }}
          >
            <label>
              <span>语言</span>
              <select
                aria-label="语言"
                value={state.language}
                onChange={(event) => search.setLanguage((event.currentTarget as HTMLSelectElement).value as SearchLanguage)}
              >
                {SEARCH_LANGUAGES.map((language) => (
                  <option key={language} value={language}>
                    {language}
                  </option>
                ))}
              </select>
            </label>
            <label>
              <span>匹配方式</span>
              <select
                aria-label="匹配方式"
                value={state.matchMode}
                onChange={(event) => search.setMatchMode((event.currentTarget as HTMLSelectElement).value as MatchMode)}
              >
                {MATCH_MODES.map((mode) => (
                  <option key={mode} value={mode}>
                    {mode}
                  </option>
                ))}
              </select>
            </label>
            <label class="subtitle-search-query">
              <span>影片名称</span>
              <input
                aria-label="影片名称"
                value={state.query}
                onInput={(event) => search.setQuery((event.currentTarget as HTMLInputElement).value)}
              />
            </label>
            <button type="submit" class="adjust-text-button is-primary" disabled={state.searching || !state.chosen}>
              {state.searching ? "搜索中" : "搜索"}
            </button>
          </form>
          <p class="subtitle-search-status" aria-live="polite">
            {state.status}
          </p>
          <p class="adjust-note">搜索请求由本机直连已配置的字幕源</p>
          <ResultRows search={search} />
        </>
      )}
    </Dialog>
  );
}
