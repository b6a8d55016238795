// The frame every dialog of the library page shares: the backdrop that
// closes it, the labelled dialog and its head (kicker, title, note and the
// close button). The body is the dialog's own.
import type { ComponentChildren } from "preact";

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
    <div class="modal-backdrop" onClick={props.onClose}>
      <section
        class={props.class}
        role="dialog"
        aria-modal="true"
        aria-busy={props.busy ? "true" : undefined}
        aria-labelledby={props.titleId}
        onClick={(event) => event.stopPropagation()}
      >
        <header class="modal-head">
          <div>
            <span class="modal-kicker">{props.kicker}</span>
            <h2 id={props.titleId}>{props.title}</h2>
            {props.note !== undefined ? <p class="modal-note">{props.note}</p> : null}
            {props.headExtra}
          </div>
          <button type="button" class="modal-close" aria-label="关闭" onClick={props.onClose}>
            ×
          </button>
        </header>
        {props.children}
      </section>
    </div>
  );
}
