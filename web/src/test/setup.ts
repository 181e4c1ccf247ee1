// DOM matchers (toBeDisabled, toHaveTextContent, …) for component tests.
import "@testing-library/jest-dom/vitest";
