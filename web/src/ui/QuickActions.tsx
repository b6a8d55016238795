// The two ways to play something at once: a local file or a media address.
import { AppIcon } from "./AppIcon";

export interface QuickActionsProps {
  onOpenFile: () => void;
  onOpenUrl: () => void;
  autofocusFile?: boolean;
}

export function QuickActions({ onOpenFile, onOpenUrl, autofocusFile = false }: QuickActionsProps) {
  return (
    <div class="quick-actions open-media-actions">
      <button
        type="button"
        class="quick-card quick-card--file"
        data-tv-autofocus={autofocusFile ? "" : undefined}
        onClick={onOpenFile}
      >
        <span class="quick-card-icon">
          <AppIcon name="file-play" size={26} />
        </span>
        <span class="quick-card-label">打开文件</span>
      </button>
      <button type="button" class="quick-card quick-card--url" onClick={onOpenUrl}>
        <span class="quick-card-icon">
          <AppIcon name="link" size={26} />
        </span>
        <span class="quick-card-label">打开 URL</span>
      </button>
    </div>
  );
}
