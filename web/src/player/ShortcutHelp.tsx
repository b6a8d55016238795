// The help dialog of the player's keys, group by group.
import { PlayerIcon } from "./PlayerIcon";
import { SHORTCUT_GROUPS } from "./shortcuts";
import { Dialog, ModalHead } from "../ui/Dialog";

const capsOf = (keys: string) => keys.split(" / ");

export function ShortcutHelp({ onClose }: { onClose: () => void }) {
  return (
    <Dialog class="player-shortcut-dialog" label="播放器快捷键" modal={false} layer={{ class: "player-shortcut-layer", press: "pointerdown-self" }} onClose={onClose}>
      <ModalHead
        look="player"
        title="播放器快捷键"
        note="在播放窗口获得焦点时生效，输入框内不会触发"
        closeLabel="关闭快捷键说明"
        closeIcon={<PlayerIcon name="close" size={18} />}
        onClose={onClose}
      />
      <div class="player-shortcut-groups">
        {SHORTCUT_GROUPS.map((group) => (
          <section key={group.title} class="player-shortcut-group">
            <h3>{group.title}</h3>
            <dl>
              {group.entries.map((entry) => (
                <div key={entry.keys} class="player-shortcut-entry">
                  <dt>
                    {capsOf(entry.keys).map((cap) => (
                      <kbd key={cap}>{cap}</kbd>
                    ))}
                  </dt>
                  <dd>{entry.text}</dd>
                </div>
              ))}
            </dl>
          </section>
        ))}
      </div>
    </Dialog>
  );
}
