import { describe, expect, it, vi } from "vitest";
import { applyImageOperation, editSize, ENCODE_FAILED, grayLevel, grayscalePixels, outputType, PREVIEW_FAILED, type DrawingContext, type ImageEnvironment } from "./imageEdit";

describe("editSize", () => {
  it.each([
    ["a 5000 × 2000 image rotated left", 5000, 2000, "rotateLeft", 1638, 4096],
    ["rotated right", 5000, 2000, "rotateRight", 1638, 4096],
    ["flipped keeps the scaled shape", 5000, 2000, "flipHorizontal", 4096, 1638],
    ["a small image is not enlarged", 300, 200, "grayscale", 300, 200],
    ["a sliver keeps one pixel", 10000, 1, "rotateLeft", 1, 4096],
  ] as const)("%s", (_name, w, h, op, outW, outH) => {
    const size = editSize(w, h, op);
    expect([size.canvasWidth, size.canvasHeight]).toEqual([outW, outH]);
  });
});

describe("grayLevel", () => {
  it.each([
    [0, 41, 44, 32], // exactly 32.5: ties to even
    [0, 14, 76, 16], // exactly 15.5 (the float sum is 15.4999…)
    [255, 255, 255, 255],
    [0, 0, 0, 0],
    [255, 0, 0, 54],
    [0, 0, 255, 18],
  ])("(%i, %i, %i) → %i", (r, g, b, level) => {
    expect(grayLevel(r, g, b)).toBe(level);
  });

  it("keeps alpha", () => {
    const pixels = new Uint8ClampedArray([0, 41, 44, 7, 255, 255, 255, 200]);
    grayscalePixels(pixels);
    expect([...pixels]).toEqual([32, 32, 32, 7, 255, 255, 255, 200]);
  });
});

it.each([
  ["photo.PNG", "image/png"],
  ["photo.png", "image/png"],
  ["photo.jpeg", "image/jpeg"],
  ["photo.JPG", "image/jpeg"],
])("%s is saved as %s", (path, type) => {
  expect(outputType(path)).toBe(type);
});

describe("applyImageOperation", () => {
  function environment(options: { context?: boolean; encoded?: Blob | null; decodeFails?: boolean } = {}) {
    const close = vi.fn();
    const calls: string[] = [];
    const ctx: DrawingContext = {
      translate: (x, y) => calls.push(`translate ${x} ${y}`),
      rotate: (a) => calls.push(`rotate ${a}`),
      scale: (x, y) => calls.push(`scale ${x} ${y}`),
      drawImage: (_i, x, y, w, h) => calls.push(`draw ${x} ${y} ${w} ${h}`),
      getImageData: () => ({ data: new Uint8ClampedArray([0, 14, 76, 255]) }),
      putImageData: (d) => calls.push(`put ${[...(d as { data: Uint8ClampedArray }).data].join(",")}`),
    };
    let type = "";
    const env: ImageEnvironment = {
      decode: async () => {
        if (options.decodeFails) throw new Error("bad bytes");
        return { width: 5000, height: 2000, close };
      },
      surface: (w, h) => {
        calls.push(`surface ${w} ${h}`);
        return {
          getContext: () => (options.context === false ? null : ctx),
          toBlob: (done, t) => {
            type = t;
            done(options.encoded === undefined ? new Blob(["x"]) : options.encoded);
          },
        };
      },
    };
    return { env, close, calls, type: () => type };
  }

  it("draws the scaled picture turned on a swapped canvas and releases it", async () => {
    const e = environment();
    await applyImageOperation(new Blob(["png"]), "rotateLeft", "a/b.PNG", e.env);
    expect(e.calls).toEqual(["surface 1638 4096", "translate 819 2048", `rotate ${-Math.PI / 2}`, "draw -2048 -819 4096 1638"]);
    expect(e.type()).toBe("image/png");
    expect(e.close).toHaveBeenCalledTimes(1);
  });

  it("turns the drawn pixels gray", async () => {
    const e = environment();
    await applyImageOperation(new Blob(["jpg"]), "grayscale", "a.jpeg", e.env);
    expect(e.calls.at(-1)).toBe("put 16,16,16,255");
    expect(e.type()).toBe("image/jpeg");
  });

  it.each([
    ["no drawing surface", { context: false }, PREVIEW_FAILED, 1],
    ["no encoded bytes", { encoded: null }, ENCODE_FAILED, 1],
    ["undecodable bytes", { decodeFails: true }, PREVIEW_FAILED, 0],
  ])("fails with its message on %s, the picture released", async (_name, options, message, closes) => {
    const e = environment(options);
    await expect(applyImageOperation(new Blob(["?"]), "flipHorizontal", "a.png", e.env)).rejects.toThrow(message);
    expect(e.close).toHaveBeenCalledTimes(closes);
  });
});
