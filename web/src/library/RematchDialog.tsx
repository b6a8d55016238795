// Corrects the match of one file or a whole group: TMDB candidates by
// name, kind, year or id, the preview of how the file name reads, real
// renames of the files, or the group filed under "其他" without TMDB.
import { useEffect, useMemo, useReducer, useRef } from "preact/hooks";

import type { LibraryRematchProgress } from "../events/events";
import { AppIcon } from "../ui/AppIcon";
import type { LibraryEntry, LibraryFileNamePreview } from "./library-commands";
import { LibraryPoster } from "./LibraryPoster";
import { type RematchSubmission, rematchProgressView } from "./library-remedies";
import { LibraryDialog } from "./LibraryDialog";
import { REMATCH_HOST, RematchSession } from "./rematch-session";

export type RematchDialogValues = RematchSubmission;

export interface RematchDialogProps {
  entry: LibraryEntry;
  entries: LibraryEntry[];
  busy: boolean;
  progress: LibraryRematchProgress | null;
  error: string;
  onClose(): void;
  onSubmit(values: RematchDialogValues): void;
}

const STEPS = ["准备", "更新名称", "查询 TMDB", "保存结果"];

function previewLines(preview: LibraryFileNamePreview) {
  const technical = preview.technical ?? {};
  const kind = `${preview.preferredKind ?? ""}${preview.mediaRole === "extra" ? ` · ${preview.extraType || "附加内容"}` : ""}`;
  const pad = (n: number) => String(n).padStart(2, "0");
  const yearSeason = [
    preview.year ?? "",
    preview.season != null ? `S${pad(preview.season)}E${pad(preview.episode ?? 0)}` : "",
  ]
    .filter(Boolean)
    .join(" · ");
  const tags = [technical.resolution, technical.hdr, technical.videoCodec, technical.audioCodec, technical.edition]
    .filter((value): value is string => typeof value === "string" && value.trim() !== "")
    .concat(technical.hasSubtitleHint ? ["字幕"] : [])
    .join(" · ");
  return [
    ["解析标题", preview.matchQuery || "未识别"],
    ["内容类型", kind || "未识别"],
    ["年份 / 季集", yearSeason || "未识别"],
    ["技术标签", tags || "未识别"],
  ];
}

export function RematchDialog(props: RematchDialogProps) {
  const { entry, busy } = props;
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const latest = useRef(props);
  latest.current = props;
  const form = useMemo(() => new RematchSession(() => latest.current, REMATCH_HOST, () => redraw(0)), []);
  const mounted = useRef(false);
  useEffect(() => {
    if (mounted.current) form.start();
    mounted.current = true;
  }, [entry.id]);
  const previewName = form.previewName;
  useEffect(() => form.showPreview(), [previewName, entry.directory]);

  const { batch, isBatch, other, selection, candidates, searching } = form;
  const view = rematchProgressView(props.progress, busy);
  return (
    <LibraryDialog
      class="library-rematch-dialog"
      titleId="library-rematch-title"
      kicker={isBatch ? "批量补救" : "手动更正"}
      title={isBatch ? "批量更正并重新刮削" : "更正匹配并重新刮削"}
      note={
        isBatch
          ? `当前影集共 ${batch.length} 个文件，本次修改会统一应用到全部分集与发行版本。`
          : "先确认候选条目，再保存匹配结果。"
      }
      headExtra={
        isBatch ? (
          <p class="library-rematch-scope">
            <strong>批量范围：当前影集</strong>
            <span>{`${batch.length} 个文件 · 不会处理同一媒体源中的其他影片`}</span>
          </p>
        ) : null
      }
      busy={busy}
      onClose={props.onClose}
      status={
        <>
          {busy ? (
            <div class="library-rematch-progress" style={{ "--rematch-progress": `${view.percent}%` }}>
              <div class="library-rematch-progress-line">
                <span>{props.progress?.message || "正在启动处理，请稍候"}</span>
                <strong>{props.progress ? `${view.percent}%` : "准备中"}</strong>
              </div>
              <div class="library-progress-track">
                <span style={{ width: `${view.percent}%` }} />
              </div>
              <ol class="library-rematch-steps">
                {STEPS.map((label, index) => {
                  const step = index + 1;
                  const state = step < view.current ? "is-complete" : step === view.current ? "is-active" : "";
                  return (
                    <li key={label} class={state}>
                      <span>{step < view.current ? "✓" : step}</span>
                      {label}
                    </li>
                  );
                })}
              </ol>
              <p>{isBatch ? "正在逐个处理所选文件，已完成内容会保留。" : "新结果成功保存前，现有影库条目不会消失。"}</p>
            </div>
          ) : null}
          {props.error ? (
            <p class="library-error" role="alert">
              {props.error}
            </p>
          ) : null}
        </>
      }
      actions={
        <>
          <button type="button" class="soft-button" disabled={busy} onClick={props.onClose}>
            取消
          </button>
          <button type="button" class="primary-button" disabled={form.submitDisabled} onClick={() => form.submit()}>
            {busy ? <span class="library-spinner" aria-hidden="true" /> : null}
            {form.submitLabel}
          </button>
        </>
      }
    >
      <div class="library-rematch-fields">
        <label class="library-field is-wide">
          <span>影库匹配名称</span>
          <input
            class="text-field"
            value={form.matchName}
            placeholder="例如：Supergirl"
            disabled={busy}
            onInput={(event) => form.setMatchName((event.target as HTMLInputElement).value)}
          />
        </label>
        <label class="library-field">
          <span>类型</span>
          <select class="select-field" value={form.kind} disabled={busy} onChange={(event) => form.setKind((event.target as HTMLSelectElement).value)}>
            <option value="电影">电影</option>
            <option value="电视剧">电视剧</option>
            <option value="其他">其他</option>
          </select>
        </label>
        {!other ? (
          <>
            <label class="library-field">
              <span>年份</span>
              <input
                class="text-field"
                inputMode="numeric"
                value={form.year}
                placeholder="可选"
                disabled={busy}
                onInput={(event) => {
                  const input = event.target as HTMLInputElement;
                  input.value = form.setYear(input.value);
                }}
              />
            </label>
            <label class="library-field">
              <span>TMDB ID</span>
              <input
                class="text-field"
                inputMode="numeric"
                value={form.tmdbId}
                placeholder="可直接指定"
                disabled={busy}
                onInput={(event) => {
                  const input = event.target as HTMLInputElement;
                  input.value = form.setTmdbId(input.value);
                }}
              />
            </label>
            <button
              type="button"
              class="soft-button library-candidate-search"
              disabled={form.searchDisabled}
              onClick={() => void form.search()}
            >
              {searching ? <span class="library-spinner" aria-hidden="true" /> : null}
              {searching ? "正在搜索" : "搜索候选"}
            </button>
          </>
        ) : null}
      </div>
      {form.preview ? (
        <dl class="library-parse-preview">
          {previewLines(form.preview).map(([label, value]) => (
            <div key={label}>
              <dt>{label}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
      ) : null}
      {!other ? (
        <>
          {form.searchError ? <p class="library-candidate-error">{form.searchError}</p> : null}
          {candidates.length > 0 ? (
            <ul class="library-candidates" role="listbox" aria-label="TMDB 候选结果">
              {candidates.map((candidate) => {
                const selected = form.isChosen(candidate);
                return (
                  <li
                    key={`${candidate.kind}:${candidate.tmdbId}`}
                    role="option"
                    tabIndex={0}
                    aria-selected={selected}
                    class={`library-candidate${selected ? " is-selected" : ""}`}
                    onClick={() => form.choose(candidate)}
                    onKeyDown={(event) => {
                      if (event.key === "Enter" || event.key === " ") {
                        event.preventDefault();
                        form.choose(candidate);
                      }
                    }}
                  >
                    <LibraryPoster
                      candidates={[candidate.posterUrl]}
                      alt=""
                      placeholderClass="library-candidate-placeholder"
                      placeholder={<AppIcon name="cover" size={20} />}
                    />
                    <div>
                      <strong>{candidate.title}</strong>
                      {candidate.originalTitle ? <span>{candidate.originalTitle}</span> : null}
                      <span>{`${candidate.year || "年份未知"} · ${candidate.kind} · TMDB ${candidate.tmdbId}`}</span>
                      <p>{candidate.overview || "暂无简介"}</p>
                    </div>
                  </li>
                );
              })}
            </ul>
          ) : null}
          {selection ? (
            <p class="library-candidate-selected">{`已选择：${selection.title}（${selection.year || "年份未知"}，TMDB ${selection.tmdbId}）`}</p>
          ) : null}
          <div class="library-rename-fields">
            {isBatch ? (
              <>
                <label class="library-field">
                  <span>查找文件名关键字</span>
                  <input class="text-field" value={form.find} placeholder="例如：王国" disabled={busy} onInput={(event) => form.set("find", (event.target as HTMLInputElement).value)} />
                </label>
                <label class="library-field">
                  <span>替换为</span>
                  <input
                    class="text-field"
                    value={form.replacement}
                    placeholder="例如：Kingdom"
                    disabled={busy}
                    onInput={(event) => form.set("replacement", (event.target as HTMLInputElement).value)}
                  />
                </label>
                <p class="library-rename-note">
                  {form.find ? `将匹配 ${form.matches} 个文件名；留空替换内容可删除关键字。` : "填写关键字后，可批量替换所选文件的原始文件名。"}
                </p>
              </>
            ) : (
              <label class="library-field is-wide">
                <span>原始文件名</span>
                <input
                  class="text-field"
                  value={form.fileName}
                  placeholder="需保留文件扩展名"
                  disabled={busy}
                  onInput={(event) => form.set("fileName", (event.target as HTMLInputElement).value)}
                />
              </label>
            )}
            <label class="check-field">
              <input type="checkbox" checked={form.rename} disabled={busy} onChange={() => form.toggleRename()} />
              <span>{isBatch ? "同步批量修改原始文件名" : "同步修改原始文件名"}</span>
            </label>
          </div>
          <p class="modal-note">
            默认只更新影库匹配关键词。选择候选后会按明确的 TMDB ID 落库；只有勾选并确认，才会修改本地或 Qel 云端真实文件名。
          </p>
        </>
      ) : (
        <div class="library-other-note">
          <p class="modal-note">此操作只修改影库内部信息，不会请求 TMDB，也不会改动本地或 Qel 云端真实文件名。</p>
          <p class="modal-note">“其他”不查询 TMDB。保存后只统一更新当前影集的名称与类型，现有海报、背景、简介和原始文件名都会保留。</p>
        </div>
      )}
    </LibraryDialog>
  );
}
