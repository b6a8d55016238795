// The question whether the folder is a series, with its two answers.
import type { SeriesInfo, SkipRuleChange } from "./series-rules";
import { DEFAULT_SKIP_SECONDS } from "./player-settings";
import { Dialog } from "../ui/Dialog";

export function SeriesPrompt({ series, onRule }: { series: SeriesInfo; onRule: (change: SkipRuleChange) => void }) {
  return (
    <Dialog class="series-skip-prompt" label="这是一个影集吗？" modal={false}>
      <h2>这是一个影集吗？</h2>
      <p>
        已识别到同目录中的 {series.count} 个媒体文件。启用后默认跳过 {DEFAULT_SKIP_SECONDS} 秒片头和 {DEFAULT_SKIP_SECONDS}{" "}
        秒片尾，可随时在“设置 → 播放”中调整或取消。
      </p>
      <div class="series-skip-actions">
        <button type="button" onClick={() => onRule({ enabled: false })}>
          暂不启用
        </button>
        <button type="button" class="is-primary" onClick={() => onRule({ enabled: true, introSeconds: 90, outroSeconds: 90 })}>
          启用
        </button>
      </div>
    </Dialog>
  );
}
