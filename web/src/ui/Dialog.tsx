// The frame of every dialog and popover panel: the element with its role,
// its label and modality, and, for a modal one, the layer behind it that
// closes it when pressed. How the layer is pressed, whether Escape closes
// and whether the dialog takes the focus are chosen per dialog; the head
// and the body are the dialog's own (`ModalHead` is the common head).
import type { ComponentChildren, HTMLAttributes, Ref, TargetedMouseEvent } from "preact";
import { useCallback, useEffect, useRef } from "preact/hooks";

// A press on the layer that closes the dialog:
// - "click": any click that reaches the layer; clicks inside the dialog
//   stop at it and go no further;
// - "click-self", "mousedown-self", "pointerdown-self": a press of the
//   layer itself (presses inside the dialog bubble on as usual).
export type LayerPress = "click" | "click-self" | "mousedown-self" | "pointerdown-self";

export interface DialogLayer {
  class: string;
  press: LayerPress;
  // A dialog over another one: a click on its layer closes it only, not
  // the one below.
  nested?: boolean;
}

type PanelAttributes = Omit<HTMLAttributes<HTMLElement>, "class" | "role" | "ref" | "children" | "label">;

export interface DialogProps extends PanelAttributes {
  class: string;
  as?: "div" | "section";
  // The dialog's name: its own text, or the id of its title.
  label?: string;
  labelledBy?: string;
  // Modal by default.
  modal?: boolean;
  busy?: boolean;
  layer?: DialogLayer;
  // A press on the layer.
  onClose?(): void;
  // Escape, caught on the layer (it goes no further) or anywhere in the
  // window; Escape does `onEscape`, else `onClose`.
  escape?: "layer" | "window";
  onEscape?(): void;
  // The dialog takes the focus when it opens.
  focusOnOpen?: boolean;
  panelRef?: Ref<HTMLElement>;
  // Shown on the layer after the dialog (a dialog over this one).
  beside?: ComponentChildren;
  children: ComponentChildren;
}

// The key handler of a dialog: Escape does `action` and goes no further
// (the main window's keys never see it).
export const onEscape = (action: () => void) => (event: KeyboardEvent) => {
  if (event.key !== "Escape") return;
  event.preventDefault();
  event.stopPropagation();
  action();
};

function assignRef<T>(ref: Ref<T> | undefined, value: T | null): void {
  if (typeof ref === "function") ref(value);
  else if (ref) ref.current = value;
}

export function Dialog(props: DialogProps) {
  const {
    class: className,
    as: Tag = "div",
    label,
    labelledBy,
    modal = true,
    busy,
    layer,
    onClose,
    escape,
    onEscape: escapeAction,
    focusOnOpen,
    panelRef: _panelRef,
    beside,
    children,
    ...attributes
  } = props;
  const panel = useRef<HTMLElement | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const closeOnEscape = () => (latest.current.onEscape ?? latest.current.onClose)?.();
  const setPanel = useCallback((node: HTMLElement | null) => {
    panel.current = node;
    assignRef(latest.current.panelRef, node);
  }, []);

  useEffect(() => {
    if (focusOnOpen) panel.current?.focus({ preventScroll: true });
  }, []);
  useEffect(() => {
    if (escape !== "window") return undefined;
    const key = (event: KeyboardEvent) => {
      if (event.key === "Escape") closeOnEscape();
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [escape]);

  const contained = layer?.press === "click";
  const element = (
    <Tag
      {...attributes}
      ref={setPanel}
      class={className}
      role="dialog"
      aria-modal={modal ? "true" : undefined}
      aria-busy={busy ? "true" : undefined}
      aria-label={label}
      aria-labelledby={labelledBy}
      tabIndex={focusOnOpen ? -1 : attributes.tabIndex}
      onClick={
        contained
          ? (event: TargetedMouseEvent<HTMLElement>) => {
              event.stopPropagation();
              attributes.onClick?.(event as never);
            }
          : attributes.onClick
      }
    >
      {children}
    </Tag>
  );
  if (!layer) return element;

  const close = () => latest.current.onClose?.();
  const self = (event: Event) => {
    if (event.target === event.currentTarget) close();
  };
  const press: HTMLAttributes<HTMLDivElement> =
    layer.press === "click"
      ? {
          onClick: (event) => {
            if (layer.nested) event.stopPropagation();
            close();
          },
        }
      : layer.press === "click-self"
        ? { onClick: self }
        : layer.press === "mousedown-self"
          ? { onMouseDown: self }
          : { onPointerDown: self };
  return (
    <div class={layer.class} {...press} onKeyDown={escape === "layer" ? onEscape(closeOnEscape) : undefined}>
      {element}
      {beside}
    </div>
  );
}

// How a head is styled: the common look, and those of the dialogs that
// style the same head under class names of their own (the settings
// window, the music page, the account dialog, the playback window's
// dialogs and its subtitle search). An empty name leaves that part of the
// head without a class, for a look that styles it by its element.
const HEAD_LOOKS = {
  modal: { head: "modal-head", kicker: "modal-kicker", note: "modal-note", close: "modal-close" },
  settings: { head: "settings-head", kicker: "modal-kicker", note: "modal-note", close: "modal-close" },
  music: { head: "music-panel-head", kicker: "music-eyebrow", note: "", close: "modal-close" },
  account: { head: "account-modal-header", kicker: "modal-kicker", note: "account-modal-note", close: "account-modal-close" },
  player: { head: "", kicker: "music-lyrics-eyebrow", note: "", close: "" },
  subtitles: { head: "subtitle-search-head", kicker: "", note: "", close: "subtitle-search-close" },
} as const;

export type HeadLook = keyof typeof HEAD_LOOKS;

export interface ModalHeadProps {
  look?: HeadLook;
  kicker?: ComponentChildren;
  title: ComponentChildren;
  titleId?: string;
  note?: ComponentChildren;
  // Shown under the note, inside the head's text.
  extra?: ComponentChildren;
  // Buttons shown before the close button.
  actions?: ComponentChildren;
  // Without it the head has no close button: the dialog closes through
  // its own buttons.
  onClose?(): void;
  closeLabel?: string;
  // What the close button shows; "×" by default.
  closeIcon?: ComponentChildren;
  closeDisabled?: boolean;
}

const named = (name: string) => name || undefined;

// The common head of a dialog: kicker, title and note, the head's own
// buttons and the close button.
export function ModalHead(props: ModalHeadProps) {
  const look = HEAD_LOOKS[props.look ?? "modal"];
  const close = props.onClose ? (
    <button type="button" class={named(look.close)} aria-label={props.closeLabel ?? "关闭"} disabled={props.closeDisabled} onClick={props.onClose}>
      {props.closeIcon ?? "×"}
    </button>
  ) : null;
  return (
    <header class={named(look.head)}>
      <div>
        {props.kicker !== undefined ? <span class={named(look.kicker)}>{props.kicker}</span> : null}
        <h2 id={props.titleId}>{props.title}</h2>
        {props.note !== undefined ? <p class={named(look.note)}>{props.note}</p> : null}
        {props.extra}
      </div>
      {props.actions !== undefined ? (
        <div class="modal-head-actions">
          {props.actions}
          {close}
        </div>
      ) : (
        close
      )}
    </header>
  );
}
