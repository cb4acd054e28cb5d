// The feature wish dialog: a required wish and an optional phone number, sent to the vendor
// through the backend, which adds the installation's device identifier.
import { errorText } from '../base/errors.js';

// Counted in UTF-16 code units, as the text field itself counts; the backend counts code points.
export const MIN_WISH_LENGTH = 10;
export const WISH_SUCCESS_TEXT = '感谢你的反馈，功能心愿已提交！';
export const WISH_FAILURE_PREFIX = '提交失败：';

export function createWishService({ apis, elements, notice }) {
  let submitting = false;
  // Counts openings and closings, so that an answer arriving after the dialog was closed (and
  // perhaps opened again) leaves the dialog as the user now has it.
  let session = 0;

  function reset() {
    session += 1;
    elements.wishFeatureInput.value = '';
    elements.wishPhoneInput.value = '';
    submitting = false;
    elements.wishSubmitButton.disabled = false;
    elements.wishErrorText.hidden = true;
  }

  function openWishModal() {
    reset();
    elements.wishModal.hidden = false;
  }

  function closeWishModal() {
    reset();
    elements.wishModal.hidden = true;
  }

  async function submitWish() {
    if (submitting) return;
    const feature = elements.wishFeatureInput.value.trim();
    const phone = elements.wishPhoneInput.value.trim();
    if (feature.length < MIN_WISH_LENGTH) {
      elements.wishErrorText.hidden = false;
      return;
    }
    elements.wishErrorText.hidden = true;
    submitting = true;
    elements.wishSubmitButton.disabled = true;
    const started = session;

    try {
      await apis.SubmitWish(feature, phone);
    } catch (err) {
      notice.error(`${WISH_FAILURE_PREFIX}${errorText(err)}`);
      if (started === session) {
        submitting = false;
        elements.wishSubmitButton.disabled = false;
      }
      return;
    }
    notice.success(WISH_SUCCESS_TEXT);
    if (started === session) closeWishModal();
  }

  return {
    isOpen: () => !elements.wishModal.hidden,
    isSubmitting: () => submitting,
    openWishModal,
    closeWishModal,
    submitWish,
  };
}
