// Where the help panel of a HelpPopover goes: under its button, kept inside the
// window, or above the button when it would pass the bottom edge.

export const helpMargin = 8;

export function helpPanelWidth(textLength: number, hasImage: boolean, windowWidth: number): number {
  let width: number;
  if (hasImage) width = 480;
  else if (textLength > 600) width = 560;
  else if (textLength > 350) width = 448;
  else if (textLength > 180) width = 360;
  else width = 288;
  return Math.min(width, windowWidth - 2 * helpMargin);
}

export interface Box {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

/** `panelHeight` is unknown (null) until the panel was first drawn. */
export function placeHelpPanel(
  button: Box,
  width: number,
  panelHeight: number | null,
  windowWidth: number,
  windowHeight: number,
): { left: number; top: number } {
  const m = helpMargin;
  const centre = (button.left + button.right) / 2;
  const left = Math.max(m, Math.min(centre - width / 2, windowWidth - width - m));
  let top = button.bottom + m;
  if (panelHeight !== null && top + panelHeight > windowHeight - m) {
    const above = button.top - m - panelHeight;
    top = above >= m ? above : Math.max(m, windowHeight - panelHeight - m);
  }
  return { left, top };
}
