// The feature wish dialog: a required wish and an optional phone number, sent to the vendor
// through the backend, which adds the installation's device identifier.
import { errorText } from '../page/utils.js';

// Counted in UTF-16 code units, as the text field itself counts; the backend counts code points.
export const MIN_WISH_LENGTH = 10;
export const WISH_SUCCESS_TEXT = '感谢你的反馈，功能心愿已提交！';
export const WISH_FAILURE_PREFIX = '提交失败：';

export function createWishService(ctx) {
  const { apis, elements, services } = ctx;
  let submitting = false;
  // Counts openings and closings, so that an answer arriving after the dialog was closed (and
  // perhaps opened again) leaves the dialog as the user now has it.
  let session = 0;

  function reset() {
    session += 1;
    if (elements.wishFeatureInput) elements.wishFeatureInput.value = '';
    if (elements.wishPhoneInput) elements.wishPhoneInput.value = '';
    submitting = false;
    if (elements.wishSubmitButton) elements.wishSubmitButton.disabled = false;
    if (elements.wishErrorText) elements.wishErrorText.hidden = true;
  }

  function openWishModal() {
    reset();
    if (elements.wishModal) elements.wishModal.hidden = false;
  }

  function closeWishModal() {
    reset();
    if (elements.wishModal) elements.wishModal.hidden = true;
  }

  async function submitWish() {
    if (submitting) return;
    const feature = String(elements.wishFeatureInput?.value ?? '').trim();
    const phone = String(elements.wishPhoneInput?.value ?? '').trim();
    if (feature.length < MIN_WISH_LENGTH) {
      if (elements.wishErrorText) elements.wishErrorText.hidden = false;
      return;
    }
    if (elements.wishErrorText) elements.wishErrorText.hidden = true;
    submitting = true;
    if (elements.wishSubmitButton) elements.wishSubmitButton.disabled = true;
    const started = session;

    try {
      await apis.SubmitWish(feature, phone);
    } catch (err) {
      services.notice.error(`${WISH_FAILURE_PREFIX}${errorText(err)}`);
      if (started === session) {
        submitting = false;
        if (elements.wishSubmitButton) elements.wishSubmitButton.disabled = false;
      }
      return;
    }
    services.notice.success(WISH_SUCCESS_TEXT);
    if (started === session) closeWishModal();
  }

  return {
    isOpen: () => Boolean(elements.wishModal && !elements.wishModal.hidden),
    isSubmitting: () => submitting,
    openWishModal,
    closeWishModal,
    submitWish,
  };
}
