// Whether a page fits its window: the controls it shows (buttons, fields,
// sliders, links) that lie outside the window or are cut off by a box that
// hides its overflow, and whether the page or an area of it scrolls
// sideways. A control in a box that scrolls on purpose (a list) or in a
// carousel counts where that box shows it: only the box itself must fit.
export function layoutProblems(page) {
  return page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const height = document.documentElement.clientHeight;
    const problems = [];
    const name = (element) =>
      `${element.tagName.toLowerCase()}${element.className && typeof element.className === "string" ? `.${element.className.trim().split(/\s+/).join(".")}` : ""}` +
      `${element.getAttribute("aria-label") ? ` "${element.getAttribute("aria-label")}"` : element.textContent?.trim() ? ` "${element.textContent.trim().slice(0, 24)}"` : ""}`;
    const scroller = document.scrollingElement;
    if (scroller.scrollWidth > scroller.clientWidth + 1) problems.push(`the page scrolls sideways: ${scroller.scrollWidth} > ${scroller.clientWidth}`);
    for (const element of document.querySelectorAll("*")) {
      if (element === document.body || element === document.documentElement) continue;
      const style = getComputedStyle(element);
      if (style.overflowX !== "auto" && style.overflowX !== "scroll") continue;
      if (element.scrollWidth > element.clientWidth + 1 && element.closest(".app-shell") && !element.closest("[data-scrolls-sideways]")) {
        if (element.clientWidth > 0 && element.clientHeight > 0 && element.clientHeight >= element.scrollHeight - 1) {
          // A box that only scrolls sideways is a row meant to; a page area
          // that scrolls sideways as well as down is not.
          continue;
        }
        problems.push(`${name(element)} scrolls sideways: ${element.scrollWidth} > ${element.clientWidth}`);
      }
    }
    // Where the boxes around an element let it show along one axis: a box
    // that scrolls shows it by scrolling (it and the boxes around it need
    // only hold the scrolling box), a box that hides its overflow cuts it
    // off; the window holds what no box scrolls.
    const shownWithin = (element) => {
      let x = null;
      let y = null;
      let scrolledX = false;
      let scrolledY = false;
      const cut = (range, low, high) => (range ? [Math.max(range[0], low), Math.min(range[1], high)] : [low, high]);
      for (let parent = element.parentElement; parent && parent !== document.body; parent = parent.parentElement) {
        const ps = getComputedStyle(parent);
        const rect = parent.getBoundingClientRect();
        if (!scrolledX) {
          if (ps.overflowX === "auto" || ps.overflowX === "scroll") scrolledX = true;
          else if (ps.overflowX !== "visible") x = cut(x, rect.left, rect.right);
        }
        if (!scrolledY) {
          if (ps.overflowY === "auto" || ps.overflowY === "scroll") scrolledY = true;
          else if (ps.overflowY !== "visible") y = cut(y, rect.top, rect.bottom);
        }
      }
      if (!scrolledX) x = cut(x, 0, width);
      if (!scrolledY) y = cut(y, 0, height);
      return { x, y };
    };
    const outside = (element) => {
      const box = element.getBoundingClientRect();
      const { x, y } = shownWithin(element);
      const outX = x && (box.left < x[0] - 1 || box.right > x[1] + 1);
      const outY = y && (box.top < y[0] - 1 || box.bottom > y[1] + 1);
      if (!outX && !outY) return null;
      // Wholly hidden by a box of its own (a panel slid away): not shown,
      // so not cut off either.
      const shownX = x ? Math.min(box.right, x[1]) - Math.max(box.left, x[0]) : box.width;
      const shownY = y ? Math.min(box.bottom, y[1]) - Math.max(box.top, y[0]) : box.height;
      const boxed = (x && (x[0] > 0 || x[1] < width)) || (y && (y[0] > 0 || y[1] < height));
      if ((shownX <= 0 || shownY <= 0) && boxed) return null;
      const range = (r, whole) => (r ? `${Math.round(r[0])}..${Math.round(r[1])}` : whole);
      return `${name(element)} lies at ${Math.round(box.left)}..${Math.round(box.right)} x ${Math.round(box.top)}..${Math.round(box.bottom)} outside ${range(x, "(scrolls)")} x ${range(y, "(scrolls)")}`;
    };
    const visible = (element) => {
      if (element.closest("[inert], [aria-hidden='true'], [hidden]")) return false;
      const style = getComputedStyle(element);
      if (style.visibility !== "visible" || Number(style.opacity) === 0) return false;
      const box = element.getBoundingClientRect();
      return box.width >= 1 && box.height >= 1;
    };
    // A carousel shows the edges of its neighbouring cards on purpose: the
    // carousel itself must fit.
    for (const carousel of document.querySelectorAll("[aria-roledescription='carousel']")) {
      const problem = visible(carousel) ? outside(carousel) : null;
      if (problem) problems.push(problem);
    }
    const controls = document.querySelectorAll("button, input, select, textarea, a[href], [role='button'], [role='slider'], [role='switch'], [role='tab']");
    for (const control of controls) {
      if (!visible(control) || control.closest("[aria-roledescription='carousel']")) continue;
      const problem = outside(control);
      if (problem) problems.push(problem);
    }
    return problems;
  });
}

// Whether the dialog `selector` fits its window as a dialog should: it
// lies inside the window, its head and its action row show whole where
// they stand, without scrolling (no box between them and the dialog
// scrolls, and nothing cuts them off), so that only the body between them
// scrolls. A dialog without an action row has its head checked alone.
export function dialogProblems(page, selector, { head = ".modal-head, .music-panel-head", actions = ".modal-actions" } = {}) {
  return page.evaluate(
    ({ selector, head, actions }) => {
      const dialog = document.querySelector(selector);
      if (!dialog) return [`no ${selector}`];
      const problems = [];
      const width = document.documentElement.clientWidth;
      const height = document.documentElement.clientHeight;
      const round = (box) => `${Math.round(box.left)}..${Math.round(box.right)} x ${Math.round(box.top)}..${Math.round(box.bottom)}`;
      const frame = dialog.getBoundingClientRect();
      if (frame.left < -1 || frame.top < -1 || frame.right > width + 1 || frame.bottom > height + 1)
        problems.push(`${selector} lies at ${round(frame)} outside the window 0..${width} x 0..${height}`);
      const parts = [
        ["head", dialog.querySelector(head)],
        ["action row", [...dialog.querySelectorAll(actions)].at(-1) ?? null],
      ];
      for (const [name, part] of parts) {
        if (!part) {
          if (name === "head") problems.push(`${selector} has no head`);
          continue;
        }
        for (let box = part.parentElement; box && box !== dialog.parentElement; box = box.parentElement) {
          const style = getComputedStyle(box);
          if ((style.overflowY === "auto" || style.overflowY === "scroll") && box.scrollHeight > box.clientHeight + 1)
            problems.push(`${selector}'s ${name} scrolls with ${box === dialog ? "the dialog" : box.className}`);
        }
        const shown = part.getBoundingClientRect();
        if (shown.top < frame.top - 1 || shown.bottom > frame.bottom + 1 || shown.top < -1 || shown.bottom > height + 1)
          problems.push(`${selector}'s ${name} at ${round(shown)} is cut off by the dialog at ${round(frame)}`);
        for (const button of part.querySelectorAll("button")) {
          const box = button.getBoundingClientRect();
          if (box.height > 0 && (box.top < shown.top - 1 || box.bottom > shown.bottom + 1 || box.bottom > frame.bottom + 1))
            problems.push(`${selector}'s ${name} button "${button.textContent.trim()}" at ${round(box)} sticks out of its row at ${round(shown)}`);
        }
      }
      return problems;
    },
    { selector, head, actions },
  );
}
