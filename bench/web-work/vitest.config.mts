// The pure task rules timed with the web client's own toolchain:
//   cd web && npx vitest run --config ../bench/web-work/vitest.config.mts
import { fileURLToPath } from "node:url";

export default {
  root: fileURLToPath(new URL(".", import.meta.url)),
  test: { environment: "node", include: ["*.bench.ts"], testTimeout: 120_000 },
};
