// DOM matchers (toBeDisabled, toHaveTextContent, …) for component tests.
import "@testing-library/jest-dom/vitest";
import { configure } from "@testing-library/react";

// Component tests run real timers against a local server; on a loaded two-core machine a screen
// can take longer than the library's 1 s default to settle, which is slowness, not a fault.
configure({ asyncUtilTimeout: 5000 });
