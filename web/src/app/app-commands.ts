// Wrappers of the application's own commands the main window sends: the
// migration status, the launch arguments still waiting and the exit.
import { invoke } from "../shell/transport";

export interface MigrationStatus {
  schemaVersion: number;
  client: string;
  generatedAt: number;
  features: Record<string, unknown>;
}

export const getMigrationStatus = () => invoke<MigrationStatus>("get_migration_status");

export const takeOpenArguments = () => invoke<string[]>("take_open_arguments");

export const exitApplication = () => invoke<null>("exit_application");
