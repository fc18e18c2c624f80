# Draws the settings panel's icons (setting bar, dashboard elements, switches,
# radio indicators, logo-list entries) as small SVGs and the built-in logo
# styles as small PNGs under resources/images/setting. Run by hand.
import os, zlib, struct, math
root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'resources', 'images', 'setting')
orv = os.path.join(root, 'Orvane'); dre = os.path.join(root, 'Dremi360')
os.makedirs(orv, exist_ok=True); os.makedirs(dre, exist_ok=True)
def svg(path, body, w=32, h=32):
    open(path, 'w').write(f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">{body}</svg>\n')
glyphs = {
 'stab': '<circle cx="16" cy="16" r="9" fill="none" stroke="{c}" stroke-width="2"/><circle cx="16" cy="16" r="3" fill="{c}"/><path d="M16 3v4M16 25v4M3 16h4M25 16h4" stroke="{c}" stroke-width="2"/>',
 'mediaProc': '<path d="M7 10h18M7 16h18M7 22h18" stroke="{c}" stroke-width="2"/><circle cx="12" cy="10" r="2.5" fill="{c}"/><circle cx="20" cy="16" r="2.5" fill="{c}"/><circle cx="14" cy="22" r="2.5" fill="{c}"/>',
 'stit': '<circle cx="12" cy="16" r="7" fill="none" stroke="{c}" stroke-width="2"/><circle cx="20" cy="16" r="7" fill="none" stroke="{c}" stroke-width="2"/>',
 'dash': '<path d="M7 21a9 9 0 1 1 18 0" fill="none" stroke="{c}" stroke-width="2"/><path d="M16 21l5-7" stroke="{c}" stroke-width="2"/>',
 'color': '<circle cx="16" cy="12" r="5" fill="none" stroke="{c}" stroke-width="2"/><circle cx="12" cy="19" r="5" fill="none" stroke="{c}" stroke-width="2"/><circle cx="20" cy="19" r="5" fill="none" stroke="{c}" stroke-width="2"/>',
 'audio': '<path d="M8 13h4l5-4v14l-5-4H8z" fill="{c}"/><path d="M21 12a5 5 0 0 1 0 8" fill="none" stroke="{c}" stroke-width="2"/>',
 'logo': '<path d="M16 7l2.6 5.6 6 .7-4.5 4.1 1.2 6-5.3-3-5.3 3 1.2-6-4.5-4.1 6-.7z" fill="none" stroke="{c}" stroke-width="2"/>',
 'info': '<circle cx="16" cy="16" r="9" fill="none" stroke="{c}" stroke-width="2"/><path d="M16 14v7" stroke="{c}" stroke-width="2"/><circle cx="16" cy="11" r="1.3" fill="{c}"/>',
}
states = {'nor': '#99FFFFFF', 'sel': '#1DD6B7', 'dis': '#26FFFFFF'}
def col(c):
    # SVG colours as #RRGGBB with opacity
    if len(c) == 9:
        a = int(c[1:3], 16) / 255.0; return f'#{c[3:]}" opacity="{a:.2f}'
    return c
for name, g in glyphs.items():
    for s, c in states.items():
        svg(os.path.join(orv, f'setting_{name}_{s}.svg'), g.replace('{c}', col(c)))
# dashboard element icons, 72 x 72
gps = {
 'logo': '<circle cx="36" cy="36" r="12" fill="none" stroke="{c}" stroke-width="3"/><circle cx="36" cy="36" r="4" fill="{c}"/>',
 'date': '<rect x="22" y="24" width="28" height="24" rx="3" fill="none" stroke="{c}" stroke-width="3"/><path d="M22 31h28M29 20v8M43 20v8" stroke="{c}" stroke-width="3"/>',
 'timer': '<circle cx="36" cy="38" r="13" fill="none" stroke="{c}" stroke-width="3"/><path d="M36 38v-7M32 21h8" stroke="{c}" stroke-width="3"/>',
 'speed': '<path d="M22 44a14 14 0 1 1 28 0" fill="none" stroke="{c}" stroke-width="3"/><path d="M36 44l8-9" stroke="{c}" stroke-width="3"/>',
 'route': '<path d="M24 46c6-14 18-4 24-20" fill="none" stroke="{c}" stroke-width="3"/><circle cx="24" cy="46" r="3" fill="{c}"/><circle cx="48" cy="26" r="3" fill="{c}"/>',
 'latlon': '<circle cx="36" cy="36" r="13" fill="none" stroke="{c}" stroke-width="3"/><path d="M23 36h26M36 23c-6 8-6 18 0 26M36 23c6 8 6 18 0 26" fill="none" stroke="{c}" stroke-width="2"/>',
 'distance': '<path d="M22 36h28M22 30v12M50 30v12" stroke="{c}" stroke-width="3"/>',
 'elevation': '<path d="M20 48l10-16 7 9 5-6 10 13z" fill="none" stroke="{c}" stroke-width="3"/>',
 'slope': '<path d="M20 48h32L20 28z" fill="none" stroke="{c}" stroke-width="3"/>',
}
frame = '<rect x="1" y="1" width="70" height="70" rx="8" fill="#1AFFFFFF" stroke="{b}" stroke-width="2"/>'
for name, g in gps.items():
    for s, c, b in (('nor', '#99FFFFFF', 'none'), ('sel', '#1DD6B7', '#1DD6B7'), ('dis', '#26FFFFFF', 'none')):
        body = frame.replace('fill="#1AFFFFFF"', 'fill="#FFFFFF" fill-opacity="0.1"').replace('{b}', b) + g.replace('{c}', col(c))
        svg(os.path.join(orv, f'gps_{name}_{s}.svg'), body, 72, 72)
for s, c in (('nor', '#99FFFFFF'), ('sel', '#1DD6B7'), ('dis', '#26FFFFFF')):
    svg(os.path.join(dre, f'gps_logo_{s}.svg'), frame.replace('fill="#1AFFFFFF"', 'fill="#FFFFFF" fill-opacity="0.1"').replace('{b}', 'none') +
        '<path d="M26 26h12a10 10 0 0 1 0 20H26z" fill="none" stroke="%s" stroke-width="3"/>' % col(c), 72, 72)
# small controls
svg(os.path.join(orv, 'icon_reset.svg'), '<path d="M7 12a5 5 0 1 0 1.5-3.6" fill="none" stroke="#F0F0F0" stroke-width="1.6"/><path d="M6 5v4h4" fill="none" stroke="#F0F0F0" stroke-width="1.6"/>', 20, 20)
svg(os.path.join(orv, 'icon_close.svg'), '<path d="M6 6l8 8M14 6l-8 8" stroke="#F0F0F0" stroke-width="1.6"/>', 20, 20)
svg(os.path.join(orv, 'icon_tip.svg'), '<circle cx="10" cy="10" r="7" fill="none" stroke="#99FFFFFF" stroke-width="1.4"/><path d="M10 9v5" stroke="#99FFFFFF" stroke-width="1.6"/><circle cx="10" cy="6.5" r="1" fill="#99FFFFFF"/>'.replace('#99FFFFFF', col('#99FFFFFF')), 20, 20)
svg(os.path.join(orv, 'switch_on.svg'), '<rect width="30" height="16" rx="8" fill="#1DD6B7"/><circle cx="22" cy="8" r="6" fill="#FFFFFF"/>', 30, 16)
svg(os.path.join(orv, 'switch_off.svg'), '<rect width="30" height="16" rx="8" fill="#FFFFFF" fill-opacity="0.2"/><circle cx="8" cy="8" r="6" fill="#FFFFFF"/>', 30, 16)
svg(os.path.join(orv, 'radio_on.svg'), '<circle cx="7" cy="7" r="6" fill="none" stroke="#1DD6B7" stroke-width="1.5"/><circle cx="7" cy="7" r="3" fill="#1DD6B7"/>', 14, 14)
svg(os.path.join(orv, 'radio_off.svg'), '<circle cx="7" cy="7" r="6" fill="none" stroke="#FFFFFF" stroke-opacity="0.6" stroke-width="1.5"/>', 14, 14)
svg(os.path.join(orv, 'btn_add_nor.svg'), '<rect x="1" y="1" width="26" height="20" rx="3" fill="none" stroke="#99FFFFFF" stroke-width="1.2"/><path d="M14 6v10M9 11h10" stroke="#F0F0F0" stroke-width="1.6"/>'.replace('#99FFFFFF', col('#99FFFFFF')), 28, 22)
svg(os.path.join(orv, 'icon_add.svg'), '<path d="M36 24v24M24 36h24" stroke="#F0F0F0" stroke-width="3"/>', 72, 72)
svg(os.path.join(orv, 'icon_none.svg'), '<circle cx="36" cy="36" r="14" fill="none" stroke="#99FFFFFF" stroke-width="3"/><path d="M26 46l20-20" stroke="#99FFFFFF" stroke-width="3"/>'.replace('#99FFFFFF', col('#99FFFFFF')), 72, 72)
svg(os.path.join(orv, 'icon_delete.svg'), '<path d="M5 6h10M8 6V4h4v2M6 6l1 11h6l1-11" fill="none" stroke="#FFFFFF" stroke-width="1.5"/>', 20, 20)

# logo styles: small PNGs (a ring with a mark), drawn here pixel by pixel
def png(path, w, h, pix):
    raw = b''.join(b'\x00' + b''.join(bytes(pix(x, y)) for x in range(w)) for y in range(h))
    def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    open(path, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))
def style(k, colour, size):
    r0 = size / 2
    def pix(x, y):
        dx, dy = x + 0.5 - r0, y + 0.5 - r0
        d = math.hypot(dx, dy) / r0
        a = math.atan2(dy, dx)
        if d > 1: return (0, 0, 0, 0)
        if d > 0.86: return colour + (255,)
        if d < 0.5 and (k % 3 == 0 and abs(dx) < r0 * 0.12 or k % 3 == 1 and abs(math.sin(a * (k + 2))) < 0.25 or k % 3 == 2 and d < 0.3):
            return colour + (255,)
        return (20, 20, 20, 235)
    return pix
cols = [(29, 214, 183), (245, 107, 0), (69, 164, 161), (240, 240, 240), (206, 53, 26), (120, 160, 255)]
for i in range(6):
    png(os.path.join(orv, f'logo_style{i+1}.png'), 128, 128, style(i, cols[i], 128))
    png(os.path.join(orv, f'logo_style{i+1}_thumbnail.png'), 72, 72, style(i, cols[i], 72))
for i in range(3):
    png(os.path.join(dre, f'logo_style{i+1}.png'), 128, 128, style(i + 3, cols[(i + 2) % 6], 128))
    png(os.path.join(dre, f'logo_style{i+1}_thumbnail.png'), 72, 72, style(i + 3, cols[(i + 2) % 6], 72))
