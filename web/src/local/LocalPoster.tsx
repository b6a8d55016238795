// The poster of a local catalogue entry: the kind's placeholder with its
// badge, and the cached poster of the native side once the card comes
// near the visible area.
import { useEffect, useRef, useState } from "preact/hooks";

import { getLocalMediaPoster } from "../media/media-commands";
import { placeholderPoster } from "../media/media-model";
import { convertFileSrc } from "../shell/transport";
import { AppIcon } from "../ui/AppIcon";
import { useCachedAccent } from "../ui/poster-image";

export interface LocalPosterProps {
  path: string;
  kind: "视频" | "音乐";
}

export function LocalPoster({ path, kind }: LocalPosterProps) {
  const element = useRef<HTMLDivElement>(null);
  const [near, setNear] = useState(false);
  const [poster, setPoster] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    const target = element.current;
    if (!target || typeof IntersectionObserver === "undefined") {
      setNear(true);
      return undefined;
    }
    const observer = new IntersectionObserver(
      (records) => {
        if (records.some((record) => record.isIntersecting)) {
          setNear(true);
          observer.disconnect();
        }
      },
      { rootMargin: "240px" },
    );
    observer.observe(target);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    if (!near) return undefined;
    let current = true;
    getLocalMediaPoster(path).then(
      (found) => {
        if (current && found) setPoster(found);
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [near, path]);

  const accent = useCachedAccent(poster);
  const shown = poster && !failed ? convertFileSrc(poster) : placeholderPoster(kind);
  const real = shown !== placeholderPoster(kind);
  return (
    <div
      ref={element}
      class={`local-poster local-poster-${kind === "音乐" ? "audio" : "video"}`}
      data-ambient-rgb={accent}
      data-ambient-src={real ? shown : undefined}
    >
      <img class={real ? "poster" : "poster is-fallback"} src={shown} alt="" draggable={false} onError={() => setFailed(true)} />
      <span class="local-poster-type">
        <AppIcon name={kind === "音乐" ? "music" : "video"} size={13} />
        {kind}
      </span>
    </div>
  );
}
