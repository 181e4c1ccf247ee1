// Runs the web benchmarks with the web client's own toolchain and packages:
//   cd web && npx vitest run --config ../bench/web/vitest.config.ts
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const webModules = fileURLToPath(new URL("../../web/node_modules/", import.meta.url));
const { default: react } = (await import(`${webModules}@vitejs/plugin-react/dist/index.js`)) as { default: () => unknown };

export default {
  plugins: [react()],
  root: here,
  resolve: {
    // The benchmark files sit outside web/, so bare imports resolve from web's packages.
    alias: [{ find: /^(react|react-dom|@testing-library\/react)(\/.*)?$/, replacement: `${webModules}$1$2` }],
  },
  test: {
    environment: "jsdom",
    include: ["*.bench.tsx"],
    testTimeout: 120_000,
  },
};
