// The page of one film or series: hero, release versions, episodes by
// season with their variants, extras, cast, media assets, artwork and NFO
// actions, and the metadata editor and the rename history. The view
// renders; its state and logic live in an `EntryDetailSession`, whose
// lifetimes the effects here bind to the view's.
import { useEffect, useMemo, useReducer, useRef } from "preact/hooks";

import { AppIcon } from "../ui/AppIcon";
import { DetailAssetPanel } from "./DetailAssetPanel";
import { DetailEpisodes } from "./DetailEpisodes";
import { DetailHero } from "./DetailHero";
import { DetailCast, DetailExtras, DetailVersions } from "./DetailSections";
import { useLocalColour } from "./LibraryPoster";
import { MetadataEditor } from "./MetadataEditor";
import { RenameHistoryDialog } from "./RenameHistoryDialog";
import { heroReference } from "./entry-detail-model";
import { EntryDetailSession } from "./entry-detail-session";
import type { EntryDetailViewProps } from "./entry-detail-props";

export function EntryDetailView(props: EntryDetailViewProps) {
  const { entry, entries } = props;
  const root = useRef<HTMLDivElement>(null);
  const latest = useRef(props);
  latest.current = props;
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const session = useMemo(() => new EntryDetailSession(() => latest.current, () => redraw(0)), []);
  const layout = session.layout(entry, entries);
  const { series, groupKey, mains, extras, seasons } = layout;
  const ids = entries.map((item) => item.id);

  useEffect(() => {
    root.current?.closest(".screen")?.scrollTo?.({ top: 0 });
    session.entryShown();
  }, [entry.id]);
  useEffect(() => session.groupShown(), [groupKey]);
  useEffect(() => session.keepSeason(seasons), [seasons]);
  useEffect(() => session.start(), []);
  useEffect(() => session.listenKeys(document), []);

  const colour = useLocalColour(heroReference(entry) || undefined);

  return (
    <div class="library-detail-react" ref={root}>
      <div class="library-detail-topbar">
        <button type="button" class="soft-button library-detail-back" onClick={props.onBack}>
          <AppIcon name="back" size={16} />
          返回影库列表
        </button>
        <nav class="library-detail-navigation" aria-label="切换影片">
          <button type="button" class="soft-button" title="上一部影片（左方向键）" disabled={!props.onPrevious} onClick={props.onPrevious}>
            上一部影片
          </button>
          <button type="button" class="soft-button" title="下一部影片（右方向键）" disabled={!props.onNext} onClick={props.onNext}>
            下一部影片
          </button>
        </nav>
      </div>
      <DetailHero page={props} session={session} layout={layout} colour={colour} />
      {!series && mains.length > 1 ? <DetailVersions page={props} mains={mains} /> : null}
      {series ? <DetailEpisodes page={props} session={session} layout={layout} /> : null}
      {extras.length > 0 ? <DetailExtras page={props} extras={extras} /> : null}
      <DetailCast entry={entry} />
      <DetailAssetPanel page={props} session={session} layout={layout} />
      {session.editorOpen ? (
        <MetadataEditor entry={entry} entryIds={ids} onClose={() => session.showEditor(false)} onSaved={(next) => session.metadataSaved(next)} />
      ) : null}
      {session.historyOpen ? (
        <RenameHistoryDialog entryIds={ids} onClose={() => session.showHistory(false)} onRolledBack={(next) => session.renameRolledBack(next)} />
      ) : null}
    </div>
  );
}
