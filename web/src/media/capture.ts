// Pictures taken in the page: a JPEG of a canvas or image, and the first
// frames of a video address loaded in a hidden video element.

const CAPTURE_WIDTH = 640;
const JPEG_QUALITY = 0.76;
const CAPTURE_TIMEOUT_MS = 5000;

type Drawable = HTMLCanvasElement | HTMLImageElement | HTMLVideoElement;

function sizeOf(source: Drawable): { width: number; height: number } {
  if (source instanceof HTMLVideoElement) return { width: source.videoWidth, height: source.videoHeight };
  if (source instanceof HTMLImageElement) return { width: source.naturalWidth, height: source.naturalHeight };
  return { width: source.width, height: source.height };
}

// At most 640 pixels wide, aspect kept; none without a size or when the
// canvas cannot be read.
export function captureCanvasJpeg(source: Drawable): string | null {
  const { width, height } = sizeOf(source);
  if (!(width > 0) || !(height > 0)) return null;
  const scale = Math.min(1, CAPTURE_WIDTH / width);
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(width * scale));
  canvas.height = Math.max(1, Math.round(height * scale));
  try {
    const context = canvas.getContext("2d");
    if (!context) return null;
    context.drawImage(source, 0, 0, canvas.width, canvas.height);
    const data = canvas.toDataURL("image/jpeg", JPEG_QUALITY);
    return data.startsWith("data:image/jpeg") ? data : null;
  } catch {
    return null;
  }
}

export function captureVideoFrame(address: string): Promise<string | null> {
  if (/^(asset|file):/i.test(address)) return Promise.resolve(null);
  return new Promise((resolve) => {
    const video = document.createElement("video");
    let done = false;
    const finish = (value: string | null) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      video.removeAttribute("src");
      video.load();
      resolve(value);
    };
    const timer = setTimeout(() => finish(null), CAPTURE_TIMEOUT_MS);
    video.muted = true;
    video.playsInline = true;
    video.crossOrigin = "anonymous";
    video.preload = "metadata";
    video.addEventListener("error", () => finish(null));
    video.addEventListener("loadedmetadata", () => {
      const duration = video.duration;
      const target = Number.isFinite(duration) && duration > 0 ? Math.min(0.2, duration / 20) : 0;
      if (target > 0) video.currentTime = target;
      else video.addEventListener("loadeddata", () => finish(captureCanvasJpeg(video)), { once: true });
    });
    video.addEventListener("seeked", () => finish(captureCanvasJpeg(video)));
    video.src = address;
  });
}
