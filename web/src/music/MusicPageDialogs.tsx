// The signed-in music page's dialogs and its context menu, each shown while
// its part of the session has it open.
import { CoverChooser, RenameDialog, TrackEditor } from "./MusicDialogs";
import { MusicContextMenu } from "./MusicContextMenu";
import { SourcePicker, SourcesPanel } from "./MusicPanels";
import { menuEntries } from "./music-menu";
import type { MusicSession } from "./music-session";

export function MusicPageDialogs({ session, onOpenAccount }: { session: MusicSession; onOpenAccount: () => void }) {
  const { folders, scans, covers, edits, menu } = session;
  const { chooser } = covers;
  const { editing, renaming } = edits;
  const open = menu.open;
  return (
    <>
      {folders.sourcesOpen ? (
        <SourcesPanel
          folders={session.library.folders}
          scanning={scans.scanning}
          scanningId={scans.scanningId}
          onAdd={() => folders.addFromSources()}
          onRefresh={() => void session.load()}
          onClose={() => folders.closeSources()}
          onScan={(cid) => void scans.scan(cid)}
          onRemove={(cid) => void folders.remove(cid)}
        />
      ) : null}
      {folders.pickerOpen ? (
        <SourcePicker
          memory={folders.picker}
          signedIn={session.signedIn}
          onMemory={(memory) => folders.remember(memory)}
          onClose={() => folders.closePicker()}
          onOpenAccount={onOpenAccount}
          onAddLocal={() => folders.addLocal()}
          onAddCloud={(id, name) => folders.addCloud(id, name)}
        />
      ) : null}
      {chooser ? (
        <CoverChooser
          key={chooser.nonce}
          target={chooser.target}
          initialError={chooser.error}
          search={(target, name) => covers.search(target, name)}
          apply={(target, url) => covers.apply(target, url)}
          onClose={() => covers.closeChooser()}
        />
      ) : null}
      {editing ? (
        <TrackEditor
          initial={{ title: editing.title || editing.name, artist: editing.artist ?? "", album: editing.album ?? "" }}
          saving={edits.saving}
          onCancel={() => edits.edit(null)}
          onSave={(title, artist, album) => void edits.saveEdit(title, artist, album)}
        />
      ) : null}
      {renaming ? (
        <RenameDialog
          heading={renaming.type === "album" ? "修改专辑名称" : "修改音乐文件名"}
          note={
            renaming.type === "album"
              ? "保存后会同步修改对应的 Qel 云端专辑目录或本地专辑目录。"
              : renaming.track.sourceType === "cloudqel"
                ? "保存后会同步修改 Qel 云端真实文件名，并刷新乐库索引。"
                : "保存后会同步修改本地真实文件名，并刷新乐库索引。"
          }
          field={renaming.type === "album" ? "专辑名称" : "文件名称"}
          initial={renaming.type === "album" ? renaming.album.title : renaming.track.name}
          saving={edits.renameBusy}
          error={edits.renameError}
          onCancel={() => edits.rename(null)}
          onSave={(name) => void edits.saveRename(name)}
        />
      ) : null}
      {open ? <MusicContextMenu x={open.x} y={open.y} entries={menuEntries(open, session)} onClose={() => menu.close()} /> : null}
    </>
  );
}
