#!/usr/bin/env python3
"""Reads cindermoth-sync.exe as Windows would and checks what Explorer and the loader
take from it: the version information, the embedded application manifest and the icon.

    check_resources.py EXE VERSION

Needs Debian's python3-pefile. Prints each failed check and exits 1 when any failed."""
import sys
import xml.etree.ElementTree as ET

import pefile

RT_ICON = 3
RT_GROUP_ICON = 14
RT_MANIFEST = 24
WIN10_AND_11 = '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'
NS = {
    'asm1': 'urn:schemas-microsoft-com:asm.v1',
    'asm3': 'urn:schemas-microsoft-com:asm.v3',
    'compat': 'urn:schemas-microsoft-com:compatibility.v1',
    'ws2016': 'http://schemas.microsoft.com/SMI/2016/WindowsSettings',
    'ws2019': 'http://schemas.microsoft.com/SMI/2019/WindowsSettings',
}

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def strings_of(pe):
    out = {}
    for info in getattr(pe, 'FileInfo', []):
        for entry in info:
            for table in getattr(entry, 'StringTable', []):
                for k, v in table.entries.items():
                    out[k.decode()] = v.decode()
    return out


def manifest_of(pe):
    if not hasattr(pe, 'DIRECTORY_ENTRY_RESOURCE'):
        return None
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != RT_MANIFEST:
            continue
        for name in kind.directory.entries:
            if name.id != 1:
                continue
            for lang in name.directory.entries:
                d = lang.data.struct
                return pe.get_data(d.OffsetToData, d.Size)
    return None


def icons_of(pe):
    """The sizes listed in the first icon group, and how many icon images there are."""
    if not hasattr(pe, 'DIRECTORY_ENTRY_RESOURCE'):
        return [], 0
    sizes, images = [], 0
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id == RT_ICON:
            images = len(kind.directory.entries)
        if kind.id == RT_GROUP_ICON and not sizes:
            lang = kind.directory.entries[0].directory.entries[0]
            d = lang.data.struct
            data = pe.get_data(d.OffsetToData, d.Size)
            count = int.from_bytes(data[4:6], 'little')
            for i in range(count):
                w = data[6 + 14 * i]
                sizes.append(w or 256)
    return sizes, images


def main():
    exe, version = sys.argv[1], sys.argv[2]
    pe = pefile.PE(exe)
    numbers = [int(x) for x in version.split('.')] + [0]
    packed = ((numbers[0] << 16) | numbers[1], (numbers[2] << 16) | numbers[3])

    s = strings_of(pe)
    check(s.get('FileVersion') == version,
          f'FileVersion is {s.get("FileVersion")!r}, not {version!r}')
    check(s.get('ProductVersion') == version,
          f'ProductVersion is {s.get("ProductVersion")!r}, not {version!r}')
    check(s.get('ProductName') == 'Cindermoth Sync', f'ProductName is {s.get("ProductName")!r}')
    check(s.get('OriginalFilename') == 'cindermoth-sync.exe',
          f'OriginalFilename is {s.get("OriginalFilename")!r}')
    check(bool(s.get('FileDescription')), 'no FileDescription')
    check('Copyright' in s.get('LegalCopyright', ''),
          f'LegalCopyright is {s.get("LegalCopyright")!r}')

    fixed = getattr(pe, 'VS_FIXEDFILEINFO', None)
    check(bool(fixed), 'no fixed version block')
    if fixed:
        f = fixed[0]
        check((f.FileVersionMS, f.FileVersionLS) == packed, 'the numeric file version differs')
        check((f.ProductVersionMS, f.ProductVersionLS) == packed,
              'the numeric product version differs')

    raw = manifest_of(pe)
    check(raw is not None, 'no manifest resource 1')
    if raw is not None:
        root = ET.fromstring(raw)
        level = root.find('asm3:trustInfo/asm3:security/asm3:requestedPrivileges/'
                          'asm3:requestedExecutionLevel', NS)
        check(level is not None and level.get('level') == 'asInvoker'
              and level.get('uiAccess') == 'false', 'the execution level is not asInvoker')
        settings = root.find('asm3:application/asm3:windowsSettings', NS)
        cp = settings.find('ws2019:activeCodePage', NS) if settings is not None else None
        check(cp is not None and cp.text == 'UTF-8', 'the active code page is not UTF-8')
        lp = settings.find('ws2016:longPathAware', NS) if settings is not None else None
        check(lp is not None and lp.text == 'true', 'not long-path aware')
        ids = [e.get('Id', '').lower() for e in
               root.findall('compat:compatibility/compat:application/compat:supportedOS', NS)]
        check(WIN10_AND_11 in ids, f'Windows 10 and 11 are not among the supported systems {ids}')
        ident = root.find('asm1:assemblyIdentity', NS)
        check(ident is not None and ident.get('version') == '.'.join(map(str, numbers)),
              'the manifest names another version')

    sizes, images = icons_of(pe)
    check(sorted(sizes) == [16, 32, 48, 64] and images == 4,
          f'the icon holds sizes {sizes} in {images} images, not 16, 32, 48 and 64')

    for f in failures:
        print(f'{exe}: {f}')
    if not failures:
        print(f'{exe}: version {version}, manifest asInvoker, UTF-8, long paths, Windows 10/11, '
              f'icon {sizes}')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
