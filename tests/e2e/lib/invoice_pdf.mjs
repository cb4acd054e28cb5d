// Generated invoice-like PDFs for the output tests: pages of any size with a Chinese text layer
// (invoice number, issue date, amount) that the page's text fallback can read. The font is not
// embedded; a ToUnicode map gives the text, which is all recognition needs.

function utf16Hex(text) {
  let hex = '';
  for (const ch of text) {
    const code = ch.codePointAt(0);
    if (code > 0xffff) throw new Error(`character outside the basic plane: ${ch}`);
    hex += code.toString(16).padStart(4, '0');
  }
  return hex.toUpperCase();
}

// Codes are the characters' own UTF-16 values, so the map is the identity on each used block.
function toUnicodeCMap(texts) {
  const blocks = new Set();
  for (const text of texts) for (const ch of text) blocks.add(ch.codePointAt(0) >> 8);
  const ranges = [...blocks].sort((a, b) => a - b).map((block) => {
    const hi = block.toString(16).padStart(2, '0').toUpperCase();
    return `<${hi}00> <${hi}FF> <${hi}00>`;
  });
  const chunks = [];
  for (let i = 0; i < ranges.length; i += 100) {
    const part = ranges.slice(i, i + 100);
    chunks.push(`${part.length} beginbfrange\n${part.join('\n')}\nendbfrange`);
  }
  return [
    '/CIDInit /ProcSet findresource begin',
    '12 dict begin',
    'begincmap',
    '/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def',
    '/CMapName /Adobe-Identity-UCS def',
    '/CMapType 2 def',
    '1 begincodespacerange',
    '<0000> <FFFF>',
    'endcodespacerange',
    ...chunks,
    'endcmap',
    'CMapName currentdict /CMap defineresource pop',
    'end',
    'end',
  ].join('\n');
}

function serialise(objects) {
  let body = '%PDF-1.7\n%\xe2\xe3\xcf\xd3\n';
  const offsets = [];
  objects.forEach((object, index) => {
    offsets.push(Buffer.byteLength(body, 'latin1'));
    body += `${index + 1} 0 obj\n${object}\nendobj\n`;
  });
  const xrefAt = Buffer.byteLength(body, 'latin1');
  body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) body += `${String(offset).padStart(10, '0')} 00000 n \n`;
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xrefAt}\n%%EOF\n`;
  return Buffer.from(body, 'latin1');
}

function stream(content) {
  return `<< /Length ${Buffer.byteLength(content, 'latin1')} >>\nstream\n${content}\nendstream`;
}

/**
 * An invoice PDF. `pages` lists page sizes in points; every page carries the same text lines
 * and a coloured frame, so a composed sheet shows where each page went.
 */
export function makeInvoicePdf({ pages = [{ width: 680, height: 396 }], number, date, amount, title = '电子发票（普通发票）' }) {
  const lines = [title, `发票号码：${number}`, `开票日期：${date.year}年${date.month}月${date.day}日`, `价税合计（小写）¥${amount}`];
  const fontIds = { type0: 3, cid: 4, descriptor: 5, toUnicode: 6 };
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    null, // the page tree, filled in below
    `<< /Type /Font /Subtype /Type0 /BaseFont /XhInvoiceSans /Encoding /Identity-H /DescendantFonts [${fontIds.cid} 0 R] /ToUnicode ${fontIds.toUnicode} 0 R >>`,
    `<< /Type /Font /Subtype /CIDFontType2 /BaseFont /XhInvoiceSans /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor ${fontIds.descriptor} 0 R /DW 1000 /CIDToGIDMap /Identity >>`,
    '<< /Type /FontDescriptor /FontName /XhInvoiceSans /Flags 4 /FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>',
    stream(toUnicodeCMap(lines)),
  ];
  const kids = [];
  pages.forEach(({ width, height }, index) => {
    const text = lines
      .map((line, i) => `BT /F1 ${i === 0 ? 16 : 11} Tf ${Math.round(width * 0.08)} ${Math.round(height * 0.8) - i * 24} Td <${utf16Hex(line)}> Tj ET`)
      .join('\n');
    const frame = `0.55 0.17 0.17 RG 2 w 8 8 ${width - 16} ${height - 16} re S\n0.93 0.85 0.84 rg ${width - 90} 20 60 60 re f`;
    const pageLabel = `BT /F1 9 Tf ${width - 90} 90 Td <${utf16Hex(`第${index + 1}页`)}> Tj ET`;
    objects.push(stream(`${frame}\n${text}\n${pageLabel}`));
    const contentId = objects.length;
    objects.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${width} ${height}] /Contents ${contentId} 0 R /Resources << /Font << /F1 ${fontIds.type0} 0 R >> >> >>`,
    );
    kids.push(`${objects.length} 0 R`);
  });
  // The label 第N页 uses characters the lines may not contain; cover them in the map too.
  objects[fontIds.toUnicode - 1] = stream(toUnicodeCMap([...lines, ...pages.map((_, i) => `第${i + 1}页`)]));
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${kids.length} >>`;
  return serialise(objects);
}
