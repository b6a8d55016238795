// The frame of the music window's dialogs about one track (its cover, its
// file name): the layer a press beside the dialog closes it on, the dialog
// named by its title, and its head. While `locked` (the change is being
// saved) nothing closes it.
import type { ComponentChildren } from "preact";

import { Dialog, ModalHead } from "../../ui/Dialog";

export interface TrackDialogProps {
  class: string;
  kicker: string;
  title: string;
  note: string;
  locked: boolean;
  // The close button is disabled while locked.
  closeDisabledWhileLocked?: boolean;
  onClose(): void;
  children: ComponentChildren;
}

export function TrackDialog(props: TrackDialogProps) {
  const close = () => {
    if (!props.locked) props.onClose();
  };
  return (
    <Dialog
      as="section"
      class={`${props.class} music-track-cover-dialog`}
      label={props.title}
      layer={{ class: "music-track-cover-backdrop", press: "pointerdown-self" }}
      onClose={close}
    >
      <ModalHead
        look="player"
        kicker={props.kicker}
        title={props.title}
        note={props.note}
        closeDisabled={props.closeDisabledWhileLocked && props.locked}
        onClose={close}
      />
      {props.children}
    </Dialog>
  );
}
