// The image edits a bot may propose, applied in the page: sizes (scaled to 4096 on the long side,
// then turned), grayscale in integers, the output type, and the drawing itself on a canvas.
import type { ImageOperation } from "./projectRules";

export const MAX_IMAGE_SIDE = 4096;
export const PREVIEW_FAILED = "Couldn’t preview this image.";
export const ENCODE_FAILED = "Couldn’t encode this image.";

export interface EditSize {
  /** The scaled picture before turning. */
  width: number;
  height: number;
  /** The output canvas: swapped for the two rotations. */
  canvasWidth: number;
  canvasHeight: number;
}

export function editSize(width: number, height: number, op: ImageOperation): EditSize {
  const f = Math.min(1, MAX_IMAGE_SIDE / Math.max(width, height));
  const w = Math.max(1, Math.round(width * f));
  const h = Math.max(1, Math.round(height * f));
  const turned = op === "rotateLeft" || op === "rotateRight";
  return { width: w, height: h, canvasWidth: turned ? h : w, canvasHeight: turned ? w : h };
}

/**
 * (2126 R + 7152 G + 722 B) / 10000 rounded to the nearest integer, ties to even. Computed in
 * integers: the float sum of 0.2126 R + … lands on the wrong side of .5 for some colours.
 */
export function grayLevel(r: number, g: number, b: number): number {
  const sum = 2126 * r + 7152 * g + 722 * b;
  const q = Math.floor(sum / 10000);
  const rest = sum - q * 10000;
  return rest > 5000 || (rest === 5000 && q % 2 === 1) ? q + 1 : q;
}

/** Sets red, green and blue of every RGBA pixel to its gray level, keeping alpha. */
export function grayscalePixels(pixels: Uint8ClampedArray): void {
  for (let i = 0; i + 3 < pixels.length; i += 4) {
    const level = grayLevel(pixels[i]!, pixels[i + 1]!, pixels[i + 2]!);
    pixels[i] = level;
    pixels[i + 1] = level;
    pixels[i + 2] = level;
  }
}

/** PNG for a path ending in ".png" (any case), JPEG otherwise. */
export const outputType = (path: string): "image/png" | "image/jpeg" => (path.toLowerCase().endsWith(".png") ? "image/png" : "image/jpeg");

// What drawing needs of the page, so that the steps can be checked without a real canvas.
export interface DecodedImage {
  width: number;
  height: number;
  close(): void;
}
export interface DrawingContext {
  translate(x: number, y: number): void;
  rotate(angle: number): void;
  scale(x: number, y: number): void;
  drawImage(image: never, x: number, y: number, w: number, h: number): void;
  getImageData(x: number, y: number, w: number, h: number): { data: Uint8ClampedArray };
  putImageData(data: never, x: number, y: number): void;
}
export interface DrawingSurface {
  getContext(kind: "2d"): DrawingContext | null;
  toBlob(done: (blob: Blob | null) => void, type: string, quality: number): void;
}
export interface ImageEnvironment {
  decode(blob: Blob): Promise<DecodedImage>;
  surface(width: number, height: number): DrawingSurface;
}

export const browserImages: ImageEnvironment = {
  decode: (blob) => createImageBitmap(blob),
  surface: (width, height) => {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    return canvas as unknown as DrawingSurface;
  },
};

export class ImageEditError extends Error {}

/** Applies `op` to the picture; rejects with ImageEditError and its message. The decoded image is always released. */
export async function applyImageOperation(blob: Blob, op: ImageOperation, path: string, env: ImageEnvironment = browserImages): Promise<Blob> {
  let image: DecodedImage;
  try {
    image = await env.decode(blob);
  } catch {
    throw new ImageEditError(PREVIEW_FAILED);
  }
  try {
    const size = editSize(image.width, image.height, op);
    const surface = env.surface(size.canvasWidth, size.canvasHeight);
    const ctx = surface.getContext("2d");
    if (!ctx) throw new ImageEditError(PREVIEW_FAILED);
    ctx.translate(size.canvasWidth / 2, size.canvasHeight / 2);
    if (op === "rotateLeft") ctx.rotate(-Math.PI / 2);
    else if (op === "rotateRight") ctx.rotate(Math.PI / 2);
    else if (op === "flipHorizontal") ctx.scale(-1, 1);
    ctx.drawImage(image as never, -size.width / 2, -size.height / 2, size.width, size.height);
    if (op === "grayscale") {
      const data = ctx.getImageData(0, 0, size.canvasWidth, size.canvasHeight);
      grayscalePixels(data.data);
      ctx.putImageData(data as never, 0, 0);
    }
    const out = await new Promise<Blob | null>((resolve) => {
      try {
        surface.toBlob(resolve, outputType(path), 0.9);
      } catch {
        resolve(null);
      }
    });
    if (!out) throw new ImageEditError(ENCODE_FAILED);
    return out;
  } catch (failure) {
    throw failure instanceof ImageEditError ? failure : new ImageEditError(PREVIEW_FAILED);
  } finally {
    image.close();
  }
}
