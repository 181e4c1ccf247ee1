// Contrast of text as the browser draws it: computed colours, composited through every
// background and every opacity group up to the page, as WCAG defines the ratio.

/**
 * Runs in the page. For every visible text node inside the elements matching `selector`, the
 * contrast ratio between its colour and what lies behind it. Each result names its kind: "link",
 * "inline code", "code block" or "text".
 */
export function textContrasts(selector) {
  const parse = (value) => {
    const m = /rgba?\(([^)]+)\)/.exec(value);
    if (!m) throw new Error(`unexpected colour ${value}`);
    const [r, g, b, a = 1] = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return [r, g, b, a];
  };
  // Premultiplied colours: painting `top` over `bottom`.
  const premultiply = ([r, g, b, a]) => [r * a, g * a, b * a, a];
  const over = (top, bottom) => top.map((c, i) => c + bottom[i] * (1 - top[3]));
  const scale = (colour, k) => colour.map((c) => c * k);

  // The element's own layers down from the root; an opacity groups everything it holds.
  const paint = (chain, i, text) => {
    const style = getComputedStyle(chain[i]);
    const above = i + 1 < chain.length ? paint(chain, i + 1, text) : text ?? [0, 0, 0, 0];
    const painted = over(above, premultiply(parse(style.backgroundColor)));
    const opacity = Number(style.opacity);
    return opacity < 1 ? scale(painted, opacity) : painted;
  };
  const canvas = [255, 255, 255, 1];
  const luminance = ([r, g, b]) => {
    const lin = (c) => {
      const v = c / 255;
      return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };

  const results = [];
  for (const root of document.querySelectorAll(selector)) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent.trim();
      const element = node.parentElement;
      if (!text || !element || element.getClientRects().length === 0) continue;
      const chain = [];
      for (let e = element; e; e = e.parentElement) chain.unshift(e);
      const colour = premultiply(parse(getComputedStyle(element).color));
      const front = over(paint(chain, 0, colour), canvas);
      const back = over(paint(chain, 0, null), canvas);
      const [hi, lo] = [luminance(front), luminance(back)].sort((a, b) => b - a);
      const kind = element.closest(".thread-link")
        ? "link"
        : element.closest("pre")
          ? "code block"
          : element.closest("code")
            ? "inline code"
            : "text";
      results.push({ text: text.slice(0, 40), kind, ratio: Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100 });
    }
  }
  return results;
}
