import { QueryClientProvider } from "@tanstack/react-query";
import { useState } from "react";
import { createRootCache } from "../api";
import { StartupGate } from "./StartupGate";

/** The whole client: the root cache (the session cell) and the start-up gate. */
export function App() {
  const [root] = useState(createRootCache);
  return (
    <QueryClientProvider client={root}>
      <StartupGate />
    </QueryClientProvider>
  );
}
