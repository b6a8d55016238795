// The help dialog of the player's keys, group by group.
import { PlayerIcon } from "./PlayerIcon";
import { SHORTCUT_GROUPS } from "./shortcuts";

const capsOf = (keys: string) => keys.split(" / ");

export function ShortcutHelp({ onClose }: { onClose: () => void }) {
  return (
    <div class="player-shortcut-layer" onPointerDown={(event) => event.target === event.currentTarget && onClose()}>
      <div class="player-shortcut-dialog" role="dialog" aria-label="播放器快捷键">
        <header>
          <div>
            <h2>播放器快捷键</h2>
            <p>在播放窗口获得焦点时生效，输入框内不会触发</p>
          </div>
          <button type="button" aria-label="关闭快捷键说明" onClick={onClose}>
            <PlayerIcon name="close" size={18} />
          </button>
        </header>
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
      </div>
    </div>
  );
}
