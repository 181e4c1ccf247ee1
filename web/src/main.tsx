import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./core/shell/App";
import "./fonts";
import "./styles.css";

// The page's icon is added at load so the same document works under both origins.
const icon = document.createElement("link");
icon.rel = "icon";
icon.type = "image/svg+xml";
icon.href = "/icon.svg";
document.head.appendChild(icon);

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
