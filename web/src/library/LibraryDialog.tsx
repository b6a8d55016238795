// The frame every dialog of the library page shares: the backdrop that
// closes it, the labelled dialog and its head (kicker, title, note, the
// head's buttons and the close button), the dialog's own body, and below
// it what stays in view however long the body grows: a status (progress,
// the error of a submission) and the action row. Only the body scrolls, so the head and
// the actions never leave a small window.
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
  // Buttons of the head, before its close button.
  headActions?: ComponentChildren;
  busy?: boolean;
  closeLabel?: string;
  onClose(): void;
  // Between the body and the action row.
  status?: ComponentChildren;
  // The buttons of the action row.
  actions?: ComponentChildren;
  children: ComponentChildren;
}

export function LibraryDialog(props: LibraryDialogProps) {
  const { class: className, busy, headExtra, headActions, status, actions, children, ...head } = props;
  return (
    <Dialog
      as="section"
      class={`scrolling-dialog ${className}`}
      labelledBy={props.titleId}
      busy={busy}
      layer={{ class: "modal-backdrop", press: "click" }}
      onClose={props.onClose}
    >
      <ModalHead {...head} extra={headExtra} actions={headActions} />
      <div class="dialog-body">{children}</div>
      {status}
      {actions ? <div class="modal-actions">{actions}</div> : null}
    </Dialog>
  );
}
