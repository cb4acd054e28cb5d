import { describe, expect, it } from 'vitest';
import { mismatchLines, mismatchesOf, signatureCheckOf, signatureFailed, signatureTip } from '../../src/base/signature.js';

const valid = { status: 'valid', signer: '国家税务总局上海市税务局', signedAt: '2025-06-05 10:11:12', algorithm: 'SM2-SM3', covers: 'Doc_0/Pages/Page_0/Content.xml 等 6 个文件', format: 'SES v4' };
const modified = { status: 'modified', signer: '某某科技有限公司', algorithm: 'RSA-SHA256', covers: '整个文件（第1次保存）', reason: '签名之后追加了修改' };

describe('signature verdicts', () => {
  it('takes the verdicts it knows and nothing else', () => {
    expect(signatureCheckOf(valid)).toEqual({ ...valid, reason: '' });
    for (const bad of [null, 'valid', {}, { status: 'trusted' }, { status: 3 }]) expect(signatureCheckOf(bad)).toBeNull();
  });

  it.each([
    ['modified', true],
    ['invalid', true],
    ['valid', false],
    ['unsigned', false],
    ['unsupported', false],
  ])('counts %s as failed: %s', (status, failed) => {
    expect(signatureFailed({ signature: { status } })).toBe(failed);
  });

  it('words a valid signature as unchanged since the signer signed, never as checked with the tax office', () => {
    expect(signatureTip({ signature: valid }).split('\n')).toEqual([
      '签名有效',
      '自国家税务总局上海市税务局签名以来未被改动（未向税务机关核验证书）',
      '签名者：国家税务总局上海市税务局',
      '签名时间：2025-06-05 10:11:12',
      '算法：SM2-SM3',
      '覆盖范围：Doc_0/Pages/Page_0/Content.xml 等 6 个文件',
    ]);
    expect(signatureTip({ signature: null })).toBe('');
  });

  it('lists each signature of several under the worst one', () => {
    const tip = signatureTip({ signature: modified, signatures: [valid, modified] });
    const lines = tip.split('\n');
    expect(lines[0]).toBe('签名后被修改（共 2 个签名）');
    expect(lines).toContain('第 1 个：签名有效');
    expect(lines).toContain('第 2 个：签名后被修改');
    expect(lines).toContain('  原因：签名之后追加了修改');
  });

  it('says which source states what where the sources disagree', () => {
    const item = {
      mismatches: mismatchesOf([
        { field: 'invoiceNumber', values: { qr: '07099363', text: '07099368' } },
        { field: 'totalAmount', values: { qr: '1234.56', text: '1243.56' } },
        { field: 'invoiceDate', values: { qr: 7 } },
        'junk',
      ]),
    };
    expect(mismatchLines(item)).toEqual(['发票号码：二维码 07099363，页面 07099368', '价税合计：二维码 1234.56，页面 1243.56']);
  });
});
