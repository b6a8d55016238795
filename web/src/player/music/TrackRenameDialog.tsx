// The rename dialog of a track's real file, for the play list and the music
// player bar.
import { useEffect, useRef, useState } from "preact/hooks";

import type { MediaItem } from "../../media/media-model";
import { mediaSource } from "../../media/media-source";
import { errorMessage } from "../../shell/transport";
import { TrackDialog } from "./TrackDialog";
import { type RenamedTrackUpdate, renameStartName, renameTrackFile } from "./track-rename";

export interface TrackRenameDialogProps {
  item: MediaItem;
  onRenamed: (fileId: string, update: RenamedTrackUpdate, name: string) => void;
  onClose: () => void;
}

export function TrackRenameDialog({ item, onRenamed, onClose }: TrackRenameDialogProps) {
  const [name, setName] = useState(() => renameStartName(item));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const cloud = mediaSource(item).type === "cloud";
  const save = async () => {
    if (!name.trim() || saving) return;
    setSaving(true);
    setError("");
    try {
      const renamed = await renameTrackFile(item, name);
      onRenamed(renamed.fileId, renamed.update, renamed.name);
    } catch (failure) {
      setError(errorMessage(failure, "音乐重命名失败"));
      setSaving(false);
    }
  };
  const cancel = () => {
    if (!saving) onClose();
  };
  return (
    <TrackDialog
      class="music-edit-panel"
      kicker="同步重命名"
      title="修改音乐文件名"
      note={cloud ? "保存后会同步修改 Qel 云端真实文件名，并更新播放列表。" : "保存后会同步修改本地真实文件名，并更新播放列表。"}
      locked={saving}
      onClose={onClose}
    >
      <div class="music-track-cover-row">
        <input
          ref={field}
          aria-label="文件名称"
          placeholder="文件名称"
          value={name}
          onInput={(event) => setName(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") void save();
          }}
        />
      </div>
      {error ? (
        <p class="music-error" role="alert">
          {error}
        </p>
      ) : null}
      <div class="music-track-cover-row">
        <button type="button" class="is-secondary" onClick={cancel}>
          取消
        </button>
        <button type="button" disabled={!name.trim() || saving} onClick={() => void save()}>
          {saving ? "正在同步" : "确认重命名"}
        </button>
      </div>
    </TrackDialog>
  );
}
