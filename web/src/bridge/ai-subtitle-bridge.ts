// Wrappers of the AI subtitle commands the player calls.
import { invoke } from "../shell/transport";

// Whether the speech-recognition tools are there, and why not.
export interface AiRuntimeCapability {
  available: boolean;
  message: string;
  [key: string]: unknown;
}

export const getAiSubtitleCapability = () => invoke<AiRuntimeCapability>("get_ai_subtitle_capability");
