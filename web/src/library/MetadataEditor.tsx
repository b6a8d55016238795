// Edits the descriptive fields of a film or series by hand and locks the
// fields that later scrapes must keep.
import { useEffect, useState } from "preact/hooks";

import { errorMessage } from "../shell/transport";
import { type LibraryEntry, type LibraryMetadataUpdate, type LibrarySnapshot, updateLibraryMetadata } from "./library-commands";
import { listText, lockSummary, metadataFormOf, parseListText, parseRating, parseYear, toggleLock } from "./library-remedies";
import { LibraryDialog } from "./LibraryDialog";

export interface MetadataEditorProps {
  entry: LibraryEntry;
  entryIds: string[];
  onClose(): void;
  onSaved(snapshot: LibrarySnapshot): void;
}

type ListKey = "genres" | "cast" | "productionCompanies" | "countries" | "languages" | "tags";
type TextKey = "title" | "originalTitle" | "certification" | "director" | "collectionName" | "originalLanguage";

const LIST_KEYS: ListKey[] = ["genres", "cast", "productionCompanies", "countries", "languages", "tags"];

// A field's lock, named after the field's label ("锁定标题").
function Lock({ field, label, locked, onToggle }: { field: string; label: string; locked: boolean; onToggle(field: string): void }) {
  return (
    <span
      role="checkbox"
      tabIndex={0}
      aria-checked={locked}
      aria-label={`锁定${label}`}
      class={`library-metadata-lock${locked ? " is-locked" : ""}`}
      title="锁定后，重新刮削不会覆盖此字段"
      onClick={(event) => {
        event.preventDefault();
        onToggle(field);
      }}
      onKeyDown={(event) => {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          onToggle(field);
        }
      }}
    >
      {locked ? "✓ " : ""}锁定
    </span>
  );
}

export function MetadataEditor({ entry, entryIds, onClose, onSaved }: MetadataEditorProps) {
  const [form, setForm] = useState<LibraryMetadataUpdate>(() => metadataFormOf(entry));
  const [lists, setLists] = useState<Record<ListKey, string>>(() => listTexts(metadataFormOf(entry)));
  const [rating, setRating] = useState(() => (form.rating == null ? "" : String(form.rating)));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");

  useEffect(() => {
    const next = metadataFormOf(entry);
    setForm(next);
    setLists(listTexts(next));
    setRating(next.rating == null ? "" : String(next.rating));
  }, [entry.id]);

  const set = <K extends keyof LibraryMetadataUpdate>(key: K, value: LibraryMetadataUpdate[K]) => setForm((current) => ({ ...current, [key]: value }));
  const toggle = (key: string) => setForm((current) => ({ ...current, lockedFields: toggleLock(current.lockedFields, key) }));
  const locked = (key: string) => form.lockedFields.includes(key);
  const label = (text: string, lock?: string) => (
    <span class="library-metadata-label">
      <span>{text}</span>
      {lock ? <Lock field={lock} label={text} locked={locked(lock)} onToggle={toggle} /> : null}
    </span>
  );
  const textField = (title: string, key: TextKey, lock: string, extra: { placeholder?: string; wide?: boolean } = {}) => (
    <label class={`library-field${extra.wide ? " is-wide" : ""}`}>
      {label(title, lock)}
      <input
        class="text-field"
        value={form[key]}
        placeholder={extra.placeholder}
        aria-label={title}
        onInput={(event) => set(key, (event.target as HTMLInputElement).value)}
      />
    </label>
  );
  const listField = (title: string, key: ListKey, lock: string, extra: { placeholder?: string; wide?: boolean } = {}) => (
    <label class={`library-field${extra.wide ? " is-wide" : ""}`}>
      {label(title, lock)}
      <input
        class="text-field"
        value={lists[key]}
        placeholder={extra.placeholder}
        aria-label={title}
        onInput={(event) => setLists((current) => ({ ...current, [key]: (event.target as HTMLInputElement).value }))}
      />
    </label>
  );

  const save = async () => {
    if (!form.title.trim()) {
      setError("影片标题不能为空");
      return;
    }
    const update: LibraryMetadataUpdate = { ...form, rating: parseRating(rating) };
    for (const key of LIST_KEYS) update[key] = parseListText(lists[key]);
    setSaving(true);
    setError("");
    try {
      const snapshot = await updateLibraryMetadata(entryIds, update);
      setSaving(false);
      onSaved(snapshot);
    } catch (failure) {
      setSaving(false);
      setError(errorMessage(failure, "元数据保存失败"));
    }
  };

  return (
    <LibraryDialog
      class="library-metadata-dialog"
      titleId="library-metadata-title"
      kicker="元数据治理"
      title="编辑影片信息"
      note={`将应用到当前影集的 ${entryIds.length} 个文件。锁定字段不会被后续自动刮削覆盖。`}
      onClose={onClose}
      status={
        error ? (
          <p class="library-error" role="alert">
            {error}
          </p>
        ) : null
      }
      actions={
        <>
          <button type="button" class="soft-button" onClick={onClose}>
            取消
          </button>
          <button type="button" class="primary-button" disabled={saving || !form.title.trim()} onClick={() => void save()}>
            {saving ? <span class="library-spinner" aria-hidden="true" /> : null}
            {saving ? "正在保存" : "保存元数据"}
          </button>
        </>
      }
    >
      <div class="library-metadata-grid">
        {textField("标题", "title", "title", { wide: true })}
        {textField("原始标题", "originalTitle", "originalTitle")}
        <label class="library-field">
          {label("年份", "year")}
          <input
            class="text-field"
            inputMode="numeric"
            value={form.year}
            placeholder="例如 2026"
            aria-label="年份"
            onInput={(event) => {
              const value = parseYear((event.target as HTMLInputElement).value);
              (event.target as HTMLInputElement).value = value;
              set("year", value);
            }}
          />
        </label>
        <label class="library-field">
          {label("类型", "kind")}
          <select class="select-field" value={form.kind} aria-label="类型" onChange={(event) => set("kind", (event.target as HTMLSelectElement).value)}>
            <option value="电影">电影</option>
            <option value="电视剧">电视剧</option>
            <option value="其他">其他</option>
          </select>
        </label>
        <label class="library-field">
          {label("评分", "rating")}
          <input
            class="text-field"
            type="number"
            min={0}
            max={10}
            step={0.1}
            value={rating}
            aria-label="评分"
            onInput={(event) => setRating((event.target as HTMLInputElement).value)}
          />
        </label>
        <label class="library-field is-wide">
          {label("简介", "overview")}
          <textarea
            class="text-field"
            rows={5}
            value={form.overview}
            aria-label="简介"
            onInput={(event) => set("overview", (event.target as HTMLTextAreaElement).value)}
          />
        </label>
        {listField("题材", "genres", "genres", { placeholder: "剧情，科幻" })}
        {textField("内容分级", "certification", "certification", { placeholder: "PG-13" })}
        {textField("导演", "director", "director")}
        {listField("演员", "cast", "cast", { placeholder: "多位演员使用逗号分隔", wide: true })}
        {textField("合集", "collectionName", "collection", { placeholder: "例如：三部曲" })}
        {listField("制片公司", "productionCompanies", "productionCompanies")}
        {listField("国家地区", "countries", "countries")}
        {textField("原始语言", "originalLanguage", "originalLanguage")}
        {listField("可用语言", "languages", "languages")}
        {listField("自定义标签", "tags", "tags")}
        <label class="library-field">
          {label("媒体角色", "mediaRole")}
          <select
            class="select-field"
            value={form.mediaRole}
            aria-label="媒体角色"
            onChange={(event) => set("mediaRole", (event.target as HTMLSelectElement).value)}
          >
            <option value="main">正片 / 正集</option>
            <option value="extra">附加内容</option>
          </select>
        </label>
        {form.mediaRole === "extra" ? (
          <label class="library-field">
            <span class="library-metadata-label">附加内容类型</span>
            <input
              class="text-field"
              value={form.extraType}
              placeholder="预告片、花絮、删减片段"
              aria-label="附加内容类型"
              onInput={(event) => set("extraType", (event.target as HTMLInputElement).value)}
            />
          </label>
        ) : null}
      </div>
      <p class="library-metadata-locks">
        <strong>字段锁定</strong>
        <span>{lockSummary(form.lockedFields)}</span>
      </p>
    </LibraryDialog>
  );
}

function listTexts(form: LibraryMetadataUpdate): Record<ListKey, string> {
  return Object.fromEntries(LIST_KEYS.map((key) => [key, listText(form[key])])) as Record<ListKey, string>;
}
