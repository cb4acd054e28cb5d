// The feature wish dialog. Opening and closing (with the reset) are here; sending the wish is
// filled in with the wish feature.

export function createWishService(ctx) {
  const { elements } = ctx;
  let submitting = false;

  function reset() {
    if (elements.wishFeatureInput) elements.wishFeatureInput.value = '';
    if (elements.wishPhoneInput) elements.wishPhoneInput.value = '';
    submitting = false;
    if (elements.wishSubmitButton) elements.wishSubmitButton.disabled = false;
    if (elements.wishErrorText) elements.wishErrorText.hidden = true;
  }

  return {
    isOpen: () => Boolean(elements.wishModal && !elements.wishModal.hidden),
    isSubmitting: () => submitting,
    openWishModal() {
      reset();
      if (elements.wishModal) elements.wishModal.hidden = false;
    },
    closeWishModal() {
      reset();
      if (elements.wishModal) elements.wishModal.hidden = true;
    },
    async submitWish() {},
  };
}
