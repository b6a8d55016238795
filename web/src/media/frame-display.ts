// Decoded pictures of the playback core in a canvas: the binary frame
// format and the JSON frame record, the accepted pixel formats, scaling
// down to 1280 x 720 by nearest neighbour and the full-range YUV
// conversion. Every refusal returns false (or none) and never throws.
export const MAX_OUTPUT_WIDTH = 1280;
export const MAX_OUTPUT_HEIGHT = 720;
const HEADER_MIN = 80;
const MAX_SIDE = 16384;
const MAGIC = "PQELVFR1";

// A decoded picture as JSON: planes of byte values in a pixel format of
// the binary frame format.
export interface CoreVideoFrame {
  sequence: number;
  width: number;
  height: number;
  format: number;
  pts: number;
  linesize: number[];
  planes: number[][];
}

export interface FrameDescription {
  width: number;
  height: number;
  format: number;
  linesize: number[];
  sequence?: number;
  pts?: number;
}

export interface RgbaPicture {
  width: number;
  height: number;
  data: Uint8ClampedArray<ArrayBuffer>;
}

// Memory a caller keeps for pictures converted one after the other (the
// live frames): a converted picture is written into it instead of into
// fresh memory, and is valid until the next conversion into it.
export class PictureMemory {
  data: Uint8ClampedArray<ArrayBuffer> | null = null;
}

function pictureData(count: number, memory: PictureMemory | undefined): Uint8ClampedArray<ArrayBuffer> {
  if (!memory) return new Uint8ClampedArray(count);
  if (!memory.data || memory.data.length !== count) memory.data = new Uint8ClampedArray(count);
  return memory.data;
}

export function outputSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, MAX_OUTPUT_WIDTH / width, MAX_OUTPUT_HEIGHT / height);
  return {
    width: Math.max(1, Math.round(width * scale)),
    height: Math.max(1, Math.round(height * scale)),
  };
}

// The description and planes of a binary frame, or none when it is refused.
export function readBinaryFrame(
  buffer: ArrayBuffer | ArrayBufferView | null | undefined,
): { frame: FrameDescription; planes: Uint8Array[] } | null {
  if (!buffer) return null;
  const bytes =
    buffer instanceof ArrayBuffer
      ? new Uint8Array(buffer)
      : new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength);
  if (bytes.length < HEADER_MIN) return null;
  for (let i = 0; i < MAGIC.length; i += 1) if (bytes[i] !== MAGIC.charCodeAt(i)) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const version = view.getUint32(8, true);
  const headerSize = view.getUint32(12, true);
  const width = view.getUint32(24, true);
  const height = view.getUint32(28, true);
  if (version !== 1 || headerSize < HEADER_MIN || headerSize > bytes.length) return null;
  if (width < 1 || width > MAX_SIDE || height < 1 || height > MAX_SIDE) return null;
  const linesize = [48, 52, 56, 60].map((offset) => view.getInt32(offset, true));
  const planes: Uint8Array[] = [];
  let start = headerSize;
  for (const offset of [64, 68, 72, 76]) {
    const size = view.getUint32(offset, true);
    if (start + size > bytes.length) return null;
    planes.push(bytes.subarray(start, start + size));
    start += size;
  }
  return {
    frame: {
      width,
      height,
      linesize,
      sequence: Number(view.getBigUint64(16, true)),
      format: view.getInt32(32, true),
      pts: view.getFloat64(40, true),
    },
    planes,
  };
}

const clamp = (value: number) => Math.min(255, Math.max(0, Math.round(value)));

// Packed layouts: where red, green, blue and alpha sit among the 4 bytes
// (alpha -1: opaque).
const PACKED: Record<number, [number, number, number, number]> = {
  25: [1, 2, 3, 0],
  26: [0, 1, 2, 3],
  27: [3, 2, 1, 0],
  28: [2, 1, 0, 3],
};

// Source column (or row) of every output column (or row): nearest neighbour.
function sampleIndices(source: number, output: number): Int32Array {
  const indices = new Int32Array(output);
  for (let i = 0; i < output; i += 1) indices[i] = Math.min(source - 1, Math.floor((i * source) / output));
  return indices;
}

function asBytes(plane: ArrayLike<number> | undefined): ArrayLike<number> {
  return plane ?? [];
}

// With `memory`, the picture is written into the caller's kept memory (see
// PictureMemory); a packed RGBA frame of the output size is not copied at
// all.
export function convertFrame(
  frame: FrameDescription,
  planes: ArrayLike<number>[],
  memory?: PictureMemory,
): RgbaPicture | null {
  const { width, height, format } = frame;
  if (!(width > 0) || !(height > 0)) return null;
  const out = outputSize(width, height);
  const line = (index: number) => Math.abs(frame.linesize[index] ?? 0);
  const p0 = asBytes(planes[0]);
  const scaled = out.width !== width || out.height !== height;
  const count = out.width * out.height * 4;
  if (format === 26 && !scaled && line(0) === out.width * 4 && p0.length >= count) {
    // The rows are packed as the canvas wants them: no per-pixel work.
    if (p0 instanceof Uint8Array && p0.buffer instanceof ArrayBuffer) {
      return { ...out, data: new Uint8ClampedArray(p0.buffer as ArrayBuffer, p0.byteOffset, count) };
    }
    const data = pictureData(count, memory);
    for (let i = 0; i < count; i += 1) data[i] = p0[i]!;
    return { ...out, data };
  }
  const packed = PACKED[format];
  const yuv = format === 0 || format === 12 || format === 23 || format === 24;
  if (!packed && !yuv) return null;
  if (packed && p0.length < line(0) * height) return null;
  const data = pictureData(count, memory);
  const columns = sampleIndices(width, out.width);
  const rows = sampleIndices(height, out.height);
  if (packed) {
    const [r, g, b, a] = packed;
    const stride = line(0);
    let o = 0;
    for (let y = 0; y < out.height; y += 1) {
      const row = rows[y]! * stride;
      for (let x = 0; x < out.width; x += 1) {
        const at = row + columns[x]! * 4;
        data[o] = p0[at + r] ?? 0;
        data[o + 1] = p0[at + g] ?? 0;
        data[o + 2] = p0[at + b] ?? 0;
        data[o + 3] = p0[at + a] ?? 0;
        o += 4;
      }
    }
    return { ...out, data };
  }
  const p1 = asBytes(planes[1]);
  const p2 = asBytes(planes[2]);
  const planar = format === 0 || format === 12;
  const [line0, line1, line2] = [line(0), line(1), line(2)];
  let o = 0;
  for (let y = 0; y < out.height; y += 1) {
    const sy = rows[y]!;
    const lumaRow = sy * line0;
    const cy = sy >> 1;
    for (let x = 0; x < out.width; x += 1) {
      const sx = columns[x]!;
      const cx = sx >> 1;
      let u: number | undefined;
      let v: number | undefined;
      if (planar) {
        u = p1[cy * line1 + cx];
        v = p2[cy * line2 + cx];
      } else {
        const at = cy * line1 + cx * 2;
        const first = p1[at];
        const second = p1[at + 1];
        u = format === 23 ? first : second;
        v = format === 23 ? second : first;
      }
      // A sample beyond the end of its plane zeroes what is computed from it.
      const luma = p0[lumaRow + sx];
      if (luma === undefined) {
        data[o] = 0;
        data[o + 1] = 0;
        data[o + 2] = 0;
      } else {
        const U = (u ?? 128) - 128;
        const V = (v ?? 128) - 128;
        data[o] = v === undefined ? 0 : clamp(luma + 1.402 * V);
        data[o + 1] = u === undefined || v === undefined ? 0 : clamp(luma - 0.344136 * U - 0.714136 * V);
        data[o + 2] = u === undefined ? 0 : clamp(luma + 1.772 * U);
      }
      data[o + 3] = 255;
      o += 4;
    }
  }
  return { ...out, data };
}

export function drawPicture(canvas: HTMLCanvasElement | null | undefined, picture: RgbaPicture | null): boolean {
  if (!canvas || !picture) return false;
  if (canvas.width !== picture.width) canvas.width = picture.width;
  if (canvas.height !== picture.height) canvas.height = picture.height;
  const context = canvas.getContext("2d");
  if (!context) return false;
  context.putImageData(new ImageData(picture.data, picture.width, picture.height), 0, 0);
  return true;
}

export function drawBinaryFrame(canvas: HTMLCanvasElement | null | undefined, bytes: ArrayBuffer | ArrayBufferView): boolean {
  const read = readBinaryFrame(bytes);
  if (!read) return false;
  return drawPicture(canvas, convertFrame(read.frame, read.planes));
}

export function drawJsonFrame(canvas: HTMLCanvasElement | null | undefined, frame: CoreVideoFrame | null): boolean {
  if (!frame || !Array.isArray(frame.planes)) return false;
  const planes = frame.planes.map((plane) => Uint8Array.from(plane ?? []));
  return drawPicture(canvas, convertFrame(frame, planes));
}
