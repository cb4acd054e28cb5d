import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, flush, startQueuePage } from '../support/queue-page.js';

async function startWish(submit = () => null) {
  const page = startQueuePage({ operations: { SubmitWish: submit } });
  await flush();
  return page;
}

function notices() {
  return Array.from(document.querySelectorAll('.global-notice'), (n) => [n.className.replace('global-notice global-notice--', ''), n.textContent]);
}

function fill(elements, feature, phone = '') {
  elements.wishFeatureInput.value = feature;
  elements.wishPhoneInput.value = phone;
}

function view(elements) {
  return {
    open: !elements.wishModal.hidden,
    feature: elements.wishFeatureInput.value,
    phone: elements.wishPhoneInput.value,
    errorShown: !elements.wishErrorText.hidden,
    submitDisabled: elements.wishSubmitButton.disabled,
  };
}

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('opening and closing the wish dialog', () => {
  it('the entry opens it empty, whatever was typed before', async () => {
    const { ctx } = await startWish();
    const { elements } = ctx;
    fill(elements, '上次留下的文字', '13800000000');
    elements.wishErrorText.hidden = false;
    elements.dropdownWishButton.click();
    expect(view(elements)).toEqual({ open: true, feature: '', phone: '', errorShown: false, submitDisabled: false });
  });

  it.each([
    ['×', (elements) => elements.wishCloseButton.click()],
    ['取消', (elements) => elements.wishCancelButton.click()],
    ['a click on the overlay', (elements) => elements.wishModal.click()],
    ['Escape', () => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
  ])('%s closes it and drops the input', async (_name, close) => {
    const { ctx } = await startWish();
    const { elements } = ctx;
    elements.dropdownWishButton.click();
    fill(elements, '希望支持全电发票批量查验', '13800000000');
    close(elements);
    expect(view(elements)).toEqual({ open: false, feature: '', phone: '', errorShown: false, submitDisabled: false });
  });

  it('a click inside the dialog box leaves it open', async () => {
    const { ctx } = await startWish();
    const { elements } = ctx;
    elements.dropdownWishButton.click();
    fill(elements, '希望支持全电发票批量查验');
    elements.wishModal.querySelector('.wish-dialog').click();
    elements.wishFeatureInput.click();
    expect(view(elements)).toMatchObject({ open: true, feature: '希望支持全电发票批量查验' });
  });

  it('the markup carries the texts and limits of the dialog', () => {
    startQueuePage();
    const modal = document.getElementById('wish-modal');
    expect(modal.querySelector('#wish-title').textContent).toBe('您的需求，我们优先开发');
    expect(modal.querySelector('#wish-close-btn').getAttribute('aria-label')).toBe('关闭心愿单');
    expect(modal.querySelector('#wish-feature-input').getAttribute('placeholder')).toBe('请输入你期望的功能（例：增加OFD转PDF、发票查验）');
    expect(modal.querySelector('#wish-phone-input').maxLength).toBe(11);
    expect(modal.querySelector('#wish-phone-input').getAttribute('placeholder')).toBe('请输入你的联系电话（选填）');
    expect(modal.querySelector('#wish-error-text').textContent).toBe('请至少输入10个字描述你的需求');
    expect(Array.from(modal.querySelectorAll('button'), (b) => b.textContent)).toEqual(['×', '取消', '提交心愿']);
  });
});

describe('submitting a wish', () => {
  it.each([
    ['9 characters after trimming', '  增加发票查验功能吧  ', '', null],
    ['10 characters with spaces around, and a phone', '  增加OFD转PDF功能  ', ' 13800000000 ', ['增加OFD转PDF功能', '13800000000']],
    ['five emoji (ten UTF-16 code units)', '😀😀😀😀😀', '', ['😀😀😀😀😀', '']],
    ['four emoji and one letter (nine code units)', '😀😀😀😀a', '', null],
    ['white space only', ' \u3000\n\t ', '', null],
  ])('%s', async (_name, feature, phone, sent) => {
    const { ctx, callsOf } = await startWish();
    const { elements } = ctx;
    elements.dropdownWishButton.click();
    fill(elements, feature, phone);
    elements.wishSubmitButton.click();
    await flush();
    if (sent) {
      expect(callsOf('SubmitWish')).toEqual([sent]);
    } else {
      expect(callsOf('SubmitWish')).toEqual([]);
      expect(view(elements)).toEqual({ open: true, feature, phone, errorShown: true, submitDisabled: false });
      expect(notices()).toEqual([]);
    }
  });

  it('sends one request for a double click, then thanks and closes', async () => {
    const answer = deferred();
    const { ctx, callsOf } = await startWish(() => answer.promise);
    const { elements } = ctx;
    elements.dropdownWishButton.click();
    fill(elements, '我希望能够批量导出发票明细', '13800000000');
    elements.wishSubmitButton.click();
    expect(view(elements)).toMatchObject({ open: true, submitDisabled: true, errorShown: false });
    elements.wishSubmitButton.disabled = false; // a second click that slips through before the repaint
    elements.wishSubmitButton.click();
    await flush();
    expect(callsOf('SubmitWish')).toHaveLength(1);

    answer.resolve(null);
    await flush();
    expect(notices()).toEqual([['success', '感谢你的反馈，功能心愿已提交！']]);
    expect(view(elements)).toEqual({ open: false, feature: '', phone: '', errorShown: false, submitDisabled: false });
  });

  it('hides the red line once a valid wish is sent', async () => {
    const { ctx } = await startWish(() => new Promise(() => {}));
    const { elements } = ctx;
    elements.dropdownWishButton.click();
    fill(elements, '太短');
    elements.wishSubmitButton.click();
    expect(view(elements).errorShown).toBe(true);
    fill(elements, '这次写够了十个字的需求');
    elements.wishSubmitButton.click();
    expect(view(elements).errorShown).toBe(false);
  });

  it('keeps the input after a failure and lets the user send again', async () => {
    const failures = [new Error('期望功能至少需要10个字'), new Error('网络请求失败: Connection refused')];
    const { ctx, callsOf } = await startWish(() => Promise.reject(failures.shift()));
    const { elements } = ctx;
    elements.dropdownWishButton.click();
    fill(elements, '😀😀😀😀😀', '12345');
    elements.wishSubmitButton.click();
    await flush();
    expect(notices()).toEqual([['error', '提交失败：期望功能至少需要10个字']]);
    expect(view(elements)).toEqual({ open: true, feature: '😀😀😀😀😀', phone: '12345', errorShown: false, submitDisabled: false });

    elements.wishSubmitButton.click();
    await flush();
    expect(callsOf('SubmitWish')).toHaveLength(2);
    expect(notices()[1]).toEqual(['error', '提交失败：网络请求失败: Connection refused']);
  });

  it('an answer arriving after the dialog was closed and opened again leaves the new dialog alone', async () => {
    const answers = [deferred(), deferred()];
    let next = 0;
    const { ctx } = await startWish(() => answers[next++].promise);
    const { elements, services } = ctx;
    elements.dropdownWishButton.click();
    fill(elements, '第一个心愿：支持批量查验');
    elements.wishSubmitButton.click();
    elements.wishCancelButton.click();
    elements.dropdownWishButton.click();
    fill(elements, '第二个心愿：支持更多排版');
    elements.wishSubmitButton.click();
    expect(services.wish.isSubmitting()).toBe(true);

    answers[0].resolve(null);
    await flush();
    expect(notices()).toEqual([['success', '感谢你的反馈，功能心愿已提交！']]);
    expect(view(elements)).toMatchObject({ open: true, feature: '第二个心愿：支持更多排版', submitDisabled: true });

    answers[1].reject(new Error('服务繁忙'));
    await flush();
    expect(view(elements)).toMatchObject({ open: true, feature: '第二个心愿：支持更多排版', submitDisabled: false });
  });
});
