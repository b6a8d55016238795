// The cover of one track: search candidates by name or paste an image
// address; the applied address goes back to the caller, which updates the
// record. Used by the player's play list and the music player bar.
import { useEffect, useState } from "preact/hooks";

import { type MediaItem, resolveImageAddress, withoutMediaExtension } from "../../media/media-model";
import { findMusicTrackCoverCandidates, setMusicTrackCover } from "../../music/music-commands";
import type { MusicCoverCandidate } from "../../music/music-records";
import { errorMessage } from "../../shell/transport";
import { TrackDialog } from "./TrackDialog";

export interface TrackCoverDialogProps {
  track: MediaItem;
  onApplied: (url: string) => void;
  onClose: () => void;
}

export function TrackCoverDialog({ track, onApplied, onClose }: TrackCoverDialogProps) {
  const title = withoutMediaExtension(track.title);
  const [address, setAddress] = useState("");
  const [name, setName] = useState(title);
  const [candidates, setCandidates] = useState<MusicCoverCandidate[]>([]);
  const [searched, setSearched] = useState(false);
  const [searching, setSearching] = useState(false);
  const [applying, setApplying] = useState(false);
  const [error, setError] = useState("");

  // A new track starts the dialog over.
  useEffect(() => {
    setAddress("");
    setName(title);
    setCandidates([]);
    setSearched(false);
    setError("");
  }, [track.musicFileId, title]);

  const search = async () => {
    if (!name.trim() || searching) return;
    setSearching(true);
    setError("");
    try {
      setCandidates(await findMusicTrackCoverCandidates(name.trim(), track.musicArtist ?? ""));
    } catch (failure) {
      setCandidates([]);
      setError(errorMessage(failure, "封面搜索失败"));
    } finally {
      setSearching(false);
      setSearched(true);
    }
  };
  const apply = async (url: string) => {
    const fileId = track.musicFileId;
    if (!fileId || !url.trim() || applying) return;
    setApplying(true);
    setError("");
    try {
      await setMusicTrackCover(fileId, url.trim());
      onApplied(url.trim());
    } catch (failure) {
      setError(errorMessage(failure, "封面应用失败"));
    } finally {
      setApplying(false);
    }
  };
  return (
    <TrackDialog
      class="music-cover-panel"
      kicker="歌曲封面"
      title="更换歌曲封面"
      note={`为“${title}”按名称搜索封面，或粘贴图片地址直接应用。`}
      locked={applying}
      closeDisabledWhileLocked
      onClose={onClose}
    >
      <div class="music-track-cover-row">
        <input placeholder="粘贴图片地址" aria-label="粘贴图片地址" value={address} onInput={(event) => setAddress(event.currentTarget.value)} />
        <button type="button" disabled={!address.trim() || applying} onClick={() => void apply(address)}>
          应用地址
        </button>
      </div>
      <div class="music-track-cover-row">
        <input
          placeholder="按歌曲名称搜索封面"
          aria-label="按歌曲名称搜索封面"
          value={name}
          onInput={(event) => setName(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") void search();
          }}
        />
        <button type="button" disabled={!name.trim() || searching} onClick={() => void search()}>
          {searching ? "正在搜索" : "按名称搜索"}
        </button>
      </div>
      {error ? (
        <p class="music-error" role="alert">
          {error}
        </p>
      ) : null}
      {applying || searching ? (
        <p class="music-lyrics-search-state">{applying ? "正在应用封面" : "正在搜索封面"}</p>
      ) : candidates.length > 0 ? (
        <div class="music-track-cover-candidates">
          {candidates.map((candidate, index) => (
            <button type="button" key={`${candidate.url}-${index}`} class="music-track-cover-candidate" onClick={() => void apply(candidate.url)}>
              <img src={resolveImageAddress(candidate.thumb || candidate.url)} alt={candidate.title} referrerpolicy="no-referrer" loading="lazy" />
              <strong>{candidate.title}</strong>
              <span>{`${candidate.artist} · ${candidate.source}`}</span>
              {candidate.consensus ? <em>多源一致</em> : null}
            </button>
          ))}
        </div>
      ) : searched ? (
        <div class="music-lyrics-search-state">
          <strong>没有找到匹配封面</strong>
          <p>可以调整歌曲名或粘贴图片地址。</p>
        </div>
      ) : (
        <div class="music-lyrics-search-state">
          <strong>搜索歌曲封面</strong>
          <p>输入歌曲名称后搜索，也可以直接应用图片地址。</p>
        </div>
      )}
    </TrackDialog>
  );
}
