// The music page's dialogs: the cover chooser (a search by name or an
// address), the track editor and the rename dialog.
import { useEffect, useRef, useState } from "preact/hooks";

import { errorMessage } from "../shell/transport";
import { AppIcon } from "../ui/AppIcon";
import { MusicCoverImage } from "./MusicParts";
import { type CoverTarget, coverTargetName } from "./music-logic";
import type { MusicCoverCandidate } from "./music-records";
import { Dialog, ModalHead } from "../ui/Dialog";

// ---- The cover chooser --------------------------------------------------

export interface CoverChooserProps {
  target: CoverTarget;
  initialError: string;
  search: (target: CoverTarget, name: string) => Promise<MusicCoverCandidate[]>;
  apply: (target: CoverTarget, url: string) => Promise<void>;
  onClose: () => void;
}

const CHOOSER_EYEBROW = { album: "专辑封面", artist: "艺人图片", track: "歌曲封面" } as const;
const CHOOSER_PLACEHOLDER = { album: "按专辑名称搜索封面", artist: "按艺人名称搜索图片", track: "按歌曲名称搜索封面" } as const;

export function CoverChooser(props: CoverChooserProps) {
  const name = coverTargetName(props.target);
  const [candidates, setCandidates] = useState<MusicCoverCandidate[] | null>(null);
  const [searching, setSearching] = useState(false);
  const [error, setError] = useState(props.initialError);
  const [address, setAddress] = useState("");
  const [query, setQuery] = useState(name);

  const search = async () => {
    if (!query.trim() || searching) return;
    setSearching(true);
    setError("");
    try {
      setCandidates(await props.search(props.target, query.trim()));
    } catch (failure) {
      setCandidates([]);
      setError(errorMessage(failure, "封面搜索失败"));
    } finally {
      setSearching(false);
    }
  };
  const apply = async (url: string) => {
    if (!url.trim()) return;
    try {
      await props.apply(props.target, url.trim());
    } catch (failure) {
      setError(errorMessage(failure, "封面应用失败"));
    }
  };
  return (
    <Dialog as="section" class="scrolling-dialog music-cover-panel" label="查找封面" layer={{ class: "music-modal-backdrop", press: "click-self" }} onClose={props.onClose}>
      <ModalHead
        look="music"
        kicker={CHOOSER_EYEBROW[props.target.type]}
        title="查找封面"
        note={`自动匹配未命中，可以为“${name}”按名称搜索，或手动粘贴图片地址。`}
        closeIcon={<AppIcon name="x" size={16} />}
        onClose={props.onClose}
      />
      <div class="dialog-body">
        <div class="music-manual-cover">
          <input class="text-field" type="url" inputMode="url" placeholder="粘贴图片地址" value={address} onInput={(event) => setAddress(event.currentTarget.value)} />
          <button type="button" class="secondary-button" disabled={!address.trim()} onClick={() => void apply(address)}>
            应用地址
          </button>
        </div>
        <div class="music-manual-cover">
          <input
            class="text-field"
            placeholder={CHOOSER_PLACEHOLDER[props.target.type]}
            value={query}
            onInput={(event) => setQuery(event.currentTarget.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") void search();
            }}
          />
          <button type="button" class="secondary-button" disabled={!query.trim() || searching} onClick={() => void search()}>
            按名称搜索
          </button>
        </div>
        {error ? (
          <div class="music-error" role="alert">
            {error}
          </div>
        ) : null}
        {searching ? (
          <div class="music-list-state">
            <span class="loading-dot" />
            正在搜索各音源与图片引擎…
          </div>
        ) : candidates && candidates.length > 0 ? (
          <div class="music-cover-candidates">
            {candidates.map((candidate, index) => (
              <button type="button" key={`${candidate.url}-${index}`} class="music-cover-candidate" onClick={() => void apply(candidate.url)}>
                <MusicCoverImage src={candidate.thumb || candidate.url} alt={candidate.title} />
                <strong>{candidate.title}</strong>
                <span>{`${candidate.artist} · ${candidate.source}`}</span>
                {candidate.consensus ? <em class="music-cover-consensus">多源一致</em> : null}
              </button>
            ))}
          </div>
        ) : (
          <div class="music-list-state">
            <strong>尚未搜索封面</strong>
            <span>输入名称后搜索，或直接粘贴图片地址应用。</span>
          </div>
        )}
      </div>
    </Dialog>
  );
}

// ---- Editing and renaming -------------------------------------------------

export function TrackEditor(props: {
  initial: { title: string; artist: string; album: string };
  saving: boolean;
  onCancel: () => void;
  onSave: (title: string, artist: string, album: string) => void;
}) {
  const [title, setTitle] = useState(props.initial.title);
  const [artist, setArtist] = useState(props.initial.artist);
  const [album, setAlbum] = useState(props.initial.album);
  return (
    <Dialog
      as="section"
      class="music-edit-panel"
      label="编辑曲目信息"
      layer={{ class: "music-modal-backdrop", press: "click-self" }}
      onClose={() => !props.saving && props.onCancel()}
    >
      <ModalHead look="music" kicker="未识别曲目" title="编辑曲目信息" note="只修改音乐库本地索引，不会重命名或删除 Qel 云端文件。" />
      <label>
        曲名
        <input class="text-field" value={title} onInput={(event) => setTitle(event.currentTarget.value)} />
      </label>
      <label>
        艺人
        <input class="text-field" value={artist} onInput={(event) => setArtist(event.currentTarget.value)} />
      </label>
      <label>
        专辑
        <input class="text-field" value={album} onInput={(event) => setAlbum(event.currentTarget.value)} />
      </label>
      <div class="modal-actions">
        <button type="button" class="secondary-button" onClick={props.onCancel}>
          取消
        </button>
        <button type="button" class="primary-button" disabled={!title.trim() || props.saving} onClick={() => props.onSave(title, artist, album)}>
          {props.saving ? "保存中" : "保存信息"}
        </button>
      </div>
    </Dialog>
  );
}

export interface RenameDialogProps {
  heading: string;
  note: string;
  field: string;
  initial: string;
  saving: boolean;
  error: string;
  onCancel: () => void;
  onSave: (name: string) => void;
  closeLabel?: string;
}

export function RenameDialog(props: RenameDialogProps) {
  const [name, setName] = useState(props.initial);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const close = () => {
    if (!props.saving) props.onCancel();
  };
  const save = () => {
    if (name.trim() && !props.saving) props.onSave(name.trim());
  };
  return (
    <Dialog as="section" class="music-edit-panel" label={props.heading} layer={{ class: "music-modal-backdrop", press: "click-self" }} onClose={close}>
      <ModalHead look="music" kicker="同步重命名" title={props.heading} note={props.note} closeLabel={props.closeLabel} onClose={close} />
      <label>
        {props.field}
        <input
          ref={input}
          class="text-field"
          value={name}
          onInput={(event) => setName(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") save();
          }}
        />
      </label>
      {props.error ? (
        <div class="music-error" role="alert">
          {props.error}
        </div>
      ) : null}
      <div class="modal-actions">
        <button type="button" class="secondary-button" onClick={close}>
          取消
        </button>
        <button type="button" class="primary-button" disabled={!name.trim() || props.saving} onClick={save}>
          {props.saving ? "正在同步" : "确认重命名"}
        </button>
      </div>
    </Dialog>
  );
}
