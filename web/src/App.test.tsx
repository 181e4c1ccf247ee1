import { render, screen } from "@testing-library/react";
import { expect, test } from "vitest";
import { App } from "./App";

test("shows the start-up text", () => {
  render(<App />);
  expect(screen.getByText("Opening Messages…")).toBeTruthy();
});
