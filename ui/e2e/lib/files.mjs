// A file given to a file field as a user gives it: the page's button clicked,
// and the chooser it opens answered.

/** Gives `files` (a path, a buffer description, or a list of them) to the file field whose button is `control`. */
export async function chooseFile(control, files) {
  const [chooser] = await Promise.all([control.page().waitForEvent('filechooser'), control.click()]);
  await chooser.setFiles(files);
}

/** The hidden input behind the file field whose button is `control`: what it holds. */
export async function inputBehind(control) {
  const id = await control.getAttribute('data-file-input');
  return control.page().locator(`[id="${id}"]`);
}
