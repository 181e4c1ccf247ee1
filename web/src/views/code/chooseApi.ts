// Which workspaces API the view runs on: the service's, or the sample when the service has none.
import { isApiError } from "../../core/api";
import type { CodeApi } from "./types";

export async function chooseApi(service: CodeApi, sample: () => Promise<CodeApi>): Promise<CodeApi> {
  try {
    await service.workspaces();
    return service;
  } catch (error) {
    if (isApiError(error) && error.status === 404) return sample();
    throw error;
  }
}
