// Corrects the match of one file or a whole group: TMDB candidates by
// name, kind, year or id, the preview of how the file name reads, real
// renames of the files, or the group filed under "其他" without TMDB.
import { useEffect, useRef, useState } from "preact/hooks";

import type { LibraryRematchProgress } from "../events/events";
import { errorMessage } from "../shell/transport";
import { AppIcon } from "../ui/AppIcon";
import {
  type LibraryEntry,
  type LibraryFileNamePreview,
  type LibraryMatchCandidate,
  previewLibraryFileName,
  searchLibraryMatchCandidates,
} from "./library-commands";
import { candidateKindLabel, libraryKindLabel } from "./library-groups";
import { LibraryPoster } from "./LibraryPoster";
import { type RematchSubmission, initialMatchName, parseYear, rematchProgressView } from "./library-remedies";
import { LibraryDialog } from "./LibraryDialog";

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

const PREVIEW_DELAY_MS = 180;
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
  const batch = props.entries.length > 0 ? props.entries : [entry];
  const isBatch = batch.length > 1;
  const [matchName, setMatchName] = useState("");
  const [fileName, setFileName] = useState("");
  const [find, setFind] = useState("");
  const [replacement, setReplacement] = useState("");
  const [rename, setRename] = useState(false);
  const [kind, setKind] = useState("电影");
  const [year, setYear] = useState("");
  const [tmdbId, setTmdbId] = useState("");
  const [candidates, setCandidates] = useState<LibraryMatchCandidate[]>([]);
  const [selection, setSelection] = useState<LibraryMatchCandidate | null>(null);
  const [searching, setSearching] = useState(false);
  const [searchError, setSearchError] = useState("");
  const [preview, setPreview] = useState<LibraryFileNamePreview | null>(null);
  const searchNumber = useRef(0);

  useEffect(() => {
    setMatchName(initialMatchName(entry));
    setFileName(entry.fileName);
    setFind("");
    setReplacement("");
    setRename(false);
    setKind(candidateKindLabel(libraryKindLabel(entry)));
    setYear(entry.year != null ? parseYear(String(entry.year)) : "");
    setTmdbId("");
    setCandidates([]);
    setSelection(null);
    setSearchError("");
  }, [entry.id]);

  const previewName = isBatch ? entry.fileName : fileName;
  useEffect(() => {
    if (!previewName.trim()) {
      setPreview(null);
      return undefined;
    }
    let current = true;
    const timer = window.setTimeout(() => {
      previewLibraryFileName(previewName, entry.directory ?? null).then(
        (answer) => current && setPreview(answer),
        () => current && setPreview(null),
      );
    }, PREVIEW_DELAY_MS);
    return () => {
      current = false;
      window.clearTimeout(timer);
    };
  }, [previewName, entry.directory]);

  const other = kind === "其他";
  const search = async () => {
    const id = tmdbId.trim();
    if (id && !/^[1-9]\d*$/.test(id)) {
      setSearchError("TMDB ID 必须是正整数");
      return;
    }
    const number = ++searchNumber.current;
    setSearching(true);
    setSearchError("");
    try {
      const found = await searchLibraryMatchCandidates(matchName.trim(), kind, year.trim() || null, id ? Number(id) : null);
      if (number !== searchNumber.current) return;
      const list = Array.isArray(found) ? found : [];
      setCandidates(list);
      setSelection(null);
      if (list.length === 0) setSearchError("没有找到候选结果，请调整名称、年份或类型后重试");
      else if (id && list.length === 1) choose(list[0]);
    } catch (failure) {
      if (number !== searchNumber.current) return;
      setCandidates([]);
      setSearchError(errorMessage(failure, "候选结果查询失败"));
    } finally {
      if (number === searchNumber.current) setSearching(false);
    }
  };
  const choose = (candidate: LibraryMatchCandidate) => {
    setSelection(candidate);
    setMatchName(candidate.title);
    setKind(candidateKindLabel(candidate.kind));
    setYear(candidate.year ? parseYear(String(candidate.year)) : "");
    setTmdbId(String(candidate.tmdbId));
  };
  const changeKind = (next: string) => {
    setKind(next);
    setSelection(null);
    setCandidates([]);
    setSearchError("");
    if (next === "其他") {
      setTmdbId("");
      setRename(false);
    }
  };
  const matches = isBatch && find ? batch.filter((item) => item.fileName.includes(find)).length : 0;
  const renameTarget = isBatch ? find : fileName.trim();
  const submitDisabled = busy || searching || !matchName.trim() || (rename && !other && !renameTarget);
  const submit = () => {
    if (submitDisabled) return;
    const renaming = rename && !other;
    if (renaming) {
      const question = isBatch ? `确认批量修改 ${batch.length} 个文件的原始文件名吗？` : "确认修改原始文件名吗？";
      const tail = batch.some((item) => item.sourceType === "cloudqel")
        ? " 其中包含 Qel 云端文件，确认后会同步修改真实云端文件名。"
        : " 修改后会影响本地文件路径。";
      if (!window.confirm(question + tail)) return;
    }
    props.onSubmit({
      entryIds: batch.map((item) => item.id),
      matchName: matchName.trim(),
      kind,
      find: isBatch ? find : "",
      replacement: isBatch ? replacement : fileName.trim(),
      rename: renaming,
      candidate: selection,
    });
  };
  const view = rematchProgressView(props.progress, busy);
  const submitLabel = busy
    ? "处理中"
    : other
      ? isBatch
        ? "批量保存为其他"
        : "保存为其他"
      : isBatch
        ? "批量保存并刮削"
        : "保存并重新刮削";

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
    >
      <div class="library-rematch-fields">
        <label class="library-field is-wide">
          <span>影库匹配名称</span>
          <input
            class="text-field"
            value={matchName}
            placeholder="例如：Supergirl"
            disabled={busy}
            onInput={(event) => {
              setMatchName((event.target as HTMLInputElement).value);
              setSelection(null);
            }}
          />
        </label>
        <label class="library-field">
          <span>类型</span>
          <select class="select-field" value={kind} disabled={busy} onChange={(event) => changeKind((event.target as HTMLSelectElement).value)}>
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
                value={year}
                placeholder="可选"
                disabled={busy}
                onInput={(event) => {
                  const value = parseYear((event.target as HTMLInputElement).value);
                  (event.target as HTMLInputElement).value = value;
                  setYear(value);
                  setSelection(null);
                }}
              />
            </label>
            <label class="library-field">
              <span>TMDB ID</span>
              <input
                class="text-field"
                inputMode="numeric"
                value={tmdbId}
                placeholder="可直接指定"
                disabled={busy}
                onInput={(event) => {
                  const value = (event.target as HTMLInputElement).value.replace(/\D/g, "");
                  (event.target as HTMLInputElement).value = value;
                  setTmdbId(value);
                  setSelection(null);
                }}
              />
            </label>
            <button
              type="button"
              class="soft-button library-candidate-search"
              disabled={busy || searching || (!matchName.trim() && !tmdbId.trim())}
              onClick={() => void search()}
            >
              {searching ? <span class="library-spinner" aria-hidden="true" /> : null}
              {searching ? "正在搜索" : "搜索候选"}
            </button>
          </>
        ) : null}
      </div>
      {preview ? (
        <dl class="library-parse-preview">
          {previewLines(preview).map(([label, value]) => (
            <div key={label}>
              <dt>{label}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
      ) : null}
      {!other ? (
        <>
          {searchError ? <p class="library-candidate-error">{searchError}</p> : null}
          {candidates.length > 0 ? (
            <ul class="library-candidates" role="listbox" aria-label="TMDB 候选结果">
              {candidates.map((candidate) => {
                const selected = selection?.tmdbId === candidate.tmdbId && selection.kind === candidate.kind;
                return (
                  <li
                    key={`${candidate.kind}:${candidate.tmdbId}`}
                    role="option"
                    tabIndex={0}
                    aria-selected={selected}
                    class={`library-candidate${selected ? " is-selected" : ""}`}
                    onClick={() => choose(candidate)}
                    onKeyDown={(event) => {
                      if (event.key === "Enter" || event.key === " ") {
                        event.preventDefault();
                        choose(candidate);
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
                  <input class="text-field" value={find} placeholder="例如：王国" disabled={busy} onInput={(event) => setFind((event.target as HTMLInputElement).value)} />
                </label>
                <label class="library-field">
                  <span>替换为</span>
                  <input
                    class="text-field"
                    value={replacement}
                    placeholder="例如：Kingdom"
                    disabled={busy}
                    onInput={(event) => setReplacement((event.target as HTMLInputElement).value)}
                  />
                </label>
                <p class="library-rename-note">
                  {find ? `将匹配 ${matches} 个文件名；留空替换内容可删除关键字。` : "填写关键字后，可批量替换所选文件的原始文件名。"}
                </p>
              </>
            ) : (
              <label class="library-field is-wide">
                <span>原始文件名</span>
                <input
                  class="text-field"
                  value={fileName}
                  placeholder="需保留文件扩展名"
                  disabled={busy}
                  onInput={(event) => setFileName((event.target as HTMLInputElement).value)}
                />
              </label>
            )}
            <label class="check-field">
              <input type="checkbox" checked={rename} disabled={busy} onChange={() => setRename(!rename)} />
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
      <div class="modal-actions">
        <button type="button" class="soft-button" disabled={busy} onClick={props.onClose}>
          取消
        </button>
        <button type="button" class="primary-button" disabled={submitDisabled} onClick={submit}>
          {busy ? <span class="library-spinner" aria-hidden="true" /> : null}
          {submitLabel}
        </button>
      </div>
    </LibraryDialog>
  );
}
