// The frame every dialog of the library page shares: the backdrop that
// closes it, the labelled dialog and its head (kicker, title, note and the
// close button). The body is the dialog's own.
import type { ComponentChildren } from "preact";

import { Dialog, ModalHead } from "../ui/Dialog";

export interface LibraryDialogProps {
  class: string;
  titleId: string;
  kicker: ComponentChildren;
  title: ComponentChildren;
  note?: ComponentChildren;
  // Shown under the note, inside the head's text.
  headExtra?: ComponentChildren;
  busy?: boolean;
  onClose(): void;
  children: ComponentChildren;
}

export function LibraryDialog(props: LibraryDialogProps) {
  return (
    <Dialog
      as="section"
      class={props.class}
      labelledBy={props.titleId}
      busy={props.busy}
      layer={{ class: "modal-backdrop", press: "click" }}
      onClose={props.onClose}
    >
      <ModalHead kicker={props.kicker} title={props.title} titleId={props.titleId} note={props.note} extra={props.headExtra} onClose={props.onClose} />
      {props.children}
    </Dialog>
  );
}
