// How every view writes times, sizes and dates.

const two = (value: number) => String(value).padStart(2, "0");

// Seconds as "mm:ss", or "hh:mm:ss" from one hour; "00:00" for a negative
// or non-number.
export function formatClock(seconds: unknown): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds < 0) return "00:00";
  const whole = Math.floor(seconds);
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  const rest = whole % 60;
  return hours > 0 ? `${two(hours)}:${two(minutes)}:${two(rest)}` : `${two(minutes)}:${two(rest)}`;
}

// Bytes with one decimal in KB, MB or GB; "-" under one byte.
export function formatSize(bytes: unknown): string {
  const value = typeof bytes === "number" ? bytes : Number(bytes);
  if (!Number.isFinite(value) || value < 1) return "-";
  if (value >= 1024 ** 3) return `${(value / 1024 ** 3).toFixed(1)} GB`;
  if (value >= 1024 ** 2) return `${(value / 1024 ** 2).toFixed(1)} MB`;
  return `${(value / 1024).toFixed(1)} KB`;
}

// A date value as a Date: digits are Unix seconds up to 10 digits, else
// milliseconds; other texts are parsed as dates. None for an unreadable one.
export function parseDateValue(value: unknown): Date | null {
  if (value === null || value === undefined) return null;
  const text = String(value).trim();
  if (text === "") return null;
  let date: Date;
  if (/^\d+$/.test(text)) {
    const number = Number(text);
    date = new Date(text.length <= 10 ? number * 1000 : number);
  } else {
    date = new Date(text);
  }
  return Number.isNaN(date.getTime()) ? null : date;
}

// "2024-03-09 21:05" in local time; "-" for an empty value, the text itself
// when it cannot be read.
export function formatDate(value: unknown): string {
  if (value === null || value === undefined || String(value).trim() === "") return "-";
  const date = parseDateValue(value);
  if (!date) return String(value);
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}`;
}

// "2024-03-09" of Unix seconds in local time.
export function formatDay(unixSeconds: number): string {
  const date = new Date(unixSeconds * 1000);
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}
