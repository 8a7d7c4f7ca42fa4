// Writes the URL benchmark's input list as JSON: [[input, base or null], ...]. The list is the
// web-platform-tests URL cases followed by a realistic set from a mail client's day: links in
// messages with long tracking queries, compose and mailto links with long bodies, and hosts
// written in other scripts or in fullwidth form. Deterministic, so every run parses the same list.
//
// usage: node url_bench_inputs.mjs <urltestdata.json> <out.json>
import { readFileSync, writeFileSync } from 'node:fs';

const [wptPath, outPath] = process.argv.slice(2);
if (!wptPath || !outPath) {
  console.error('usage: node url_bench_inputs.mjs <urltestdata.json> <out.json>');
  process.exit(2);
}

const inputs = [];
for (const row of JSON.parse(readFileSync(wptPath, 'utf8'))) {
  if (typeof row === 'object') inputs.push([row.input, row.base]);
}

let seed = 20261213;
const random = () => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
};
const pick = (list) => list[Math.floor(random() * list.length)];
const words = ['meeting', 'invoice', 'lunch', 'Zürich', 'rapport', 'données', 'пример', '会議',
               'agenda', 'Q4 report', 'naïve café', 'sign-off', 're: draft', 'أهلا', 'budget'];
const text = (n) => Array.from({ length: n }, () => pick(words)).join(' ');
const enc = encodeURIComponent;
const hosts = ['www.example.com', 'news.example.org', 'shop.example.net', 'docs.example.io',
               'bücher.example', 'müller-gmbh.de', '例え.テスト', 'пример.рф', 'ｍａｉｌ.example',
               'ΑΒΓ.example', 'Straße.example', 'xn--nxasmq6b.example', 'CDN.Example.COM'];

for (let i = 0; i < 600; ++i) {
  switch (i % 6) {
    case 0:  // a newsletter link with a long tracking query
      inputs.push([`https://${pick(hosts)}/news/2026/12/${enc(text(4)).toLowerCase()}?utm_source=newsletter` +
                   `&utm_medium=email&utm_campaign=${enc(text(3))}&mc_eid=${Math.floor(random() * 1e12)}` +
                   `&ref=${enc(text(20))}#section-${i}`, null]);
      break;
    case 1:  // the mail application's own compose link
      inputs.push([`https://mail.brevanto.com/mail/compose?to=${enc('ana.lópez@example.com')}` +
                   `&subject=${enc(text(6))}&body=${enc(text(150))}`, null]);
      break;
    case 2:  // mailto with a long body
      inputs.push([`mailto:ana@example.com?subject=${enc(text(5))}&body=${enc(text(200))}`, null]);
      break;
    case 3:  // an IDN host with a path
      inputs.push([`https://${pick(hosts)}/${text(2)}/index.html?q=${text(2)}`, null]);
      break;
    case 4:  // relative links inside the application
      inputs.push([`../folders/${i}/messages?page=${i % 7}&sort=date#m${i}`,
                   'https://mail.brevanto.com/mail/INBOX/thread/42']);
      break;
    default:  // sign-in redirects
      inputs.push([`https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=` +
                   `${Math.floor(random() * 1e15)}&redirect_uri=${enc('https://mail.brevanto.com/auth')}` +
                   `&scope=${enc('openid profile email offline_access')}&state=${enc(text(8))}`, null]);
  }
}
writeFileSync(outPath, JSON.stringify(inputs));
