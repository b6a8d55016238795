// The addresses of library pictures: addresses as they are, local paths
// through the shell's asset address.
import { convertFileSrc } from "../shell/transport";

export const isAddress = (value: string) => /^(https?:|data:|asset:)/i.test(value);

export function libraryImageAddress(value: string): string {
  return isAddress(value) ? value : convertFileSrc(value);
}
