#!/usr/bin/env python3
"""The resources of a cross-built Windows program, read from its PE file on
the Linux side: the application manifest, the version resource and the
icon group, each against what the build was told.
  program_resources.py EXE DESCRIPTION ORIGINAL_NAME VERSION FIELDS COMPANY COPYRIGHT
FIELDS: the four numeric version fields, comma-separated."""
import struct
import sys
import xml.etree.ElementTree as ET

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ICON_SIZES = [16, 20, 24, 32, 40, 48, 64, 256]
SUPPORTED_OS = {  # Windows 7, 8, 8.1, 10 and 11
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def resources(pe):
    """{(type, id): bytes} from the resource directory (numeric types and ids, first language)."""
    pe_offset = struct.unpack_from("<I", pe, 0x3C)[0]
    sections = struct.unpack_from("<H", pe, pe_offset + 6)[0]
    optional_size = struct.unpack_from("<H", pe, pe_offset + 20)[0]
    optional = pe_offset + 24
    rsrc_rva = struct.unpack_from("<I", pe, optional + 112 + 2 * 8)[0]  # PE32+: data directory 2
    if rsrc_rva == 0:
        return {}
    table = optional + optional_size
    spans = []
    for i in range(sections):
        size, rva, raw_size, raw = struct.unpack_from("<IIII", pe, table + 40 * i + 8)
        spans.append((rva, max(size, raw_size), raw))

    def at(rva):
        for start, size, raw in spans:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError("RVA %#x is in no section" % rva)

    base = at(rsrc_rva)

    def entries(offset):
        named, numbered = struct.unpack_from("<HH", pe, base + offset + 12)
        for i in range(named + numbered):
            key, target = struct.unpack_from("<II", pe, base + offset + 16 + 8 * i)
            yield key, target

    found = {}
    for kind, type_dir in entries(0):
        for name, name_dir in entries(type_dir & 0x7FFFFFFF):
            _, leaf = next(entries(name_dir & 0x7FFFFFFF))
            rva, size = struct.unpack_from("<II", pe, base + leaf)
            if not kind & 0x80000000 and not name & 0x80000000:
                found[(kind, name)] = pe[at(rva) : at(rva) + size]
    return found


def version_strings(blob):
    """The fixed file info's version fields and the StringFileInfo values of a VS_VERSIONINFO."""

    def node(offset):
        length, value_length, kind = struct.unpack_from("<HHH", blob, offset)
        end = blob.index(b"\0\0", offset + 6)
        while (end - offset) % 2:
            end = blob.index(b"\0\0", end + 1)
        key = blob[offset + 6 : end].decode("utf-16-le")
        value = (end + 2 + 3) & ~3
        return length, value_length, kind, key, value

    length, value_length, _, key, value = node(0)
    check(key == "VS_VERSION_INFO", "the version resource's key is " + key)
    ms_file, ls_file, ms_product, ls_product = struct.unpack_from("<IIII", blob, value + 8)
    fields = [ms_file >> 16, ms_file & 0xFFFF, ls_file >> 16, ls_file & 0xFFFF]
    product = [ms_product >> 16, ms_product & 0xFFFF, ls_product >> 16, ls_product & 0xFFFF]
    strings = {}
    child = (value + value_length + 3) & ~3
    while child < length:
        child_length, _, _, child_key, child_value = node(child)
        if child_key == "StringFileInfo":
            table_length, _, _, _, item = node(child_value)
            end = child_value + table_length
            while item < end:
                item_length, item_value_length, _, name, text = node(item)
                raw = blob[text : text + 2 * item_value_length].decode("utf-16-le")
                strings[name] = raw.rstrip("\0")
                item = (item + item_length + 3) & ~3
        child = (child + child_length + 3) & ~3
    return fields, product, strings


def check_manifest(text):
    root = ET.fromstring(text)
    tags = {element.tag.split("}")[-1]: element for element in root.iter()}
    level = tags.get("requestedExecutionLevel")
    check(level is not None and level.get("level") == "asInvoker" and level.get("uiAccess") == "false",
          "requestedExecutionLevel is not asInvoker without uiAccess")
    controls = [e for e in root.iter() if e.tag.endswith("assemblyIdentity")
                and e.get("name") == "Microsoft.Windows.Common-Controls"]
    check(len(controls) == 1 and controls[0].get("version") == "6.0.0.0"
          and controls[0].get("publicKeyToken") == "6595b64144ccf1df",
          "no dependency on Microsoft.Windows.Common-Controls 6.0.0.0")
    supported = {e.get("Id") for e in root.iter() if e.tag.endswith("supportedOS")}
    check(supported == SUPPORTED_OS, "supportedOS: %s" % sorted(supported))
    aware = tags.get("dpiAware")
    awareness = tags.get("dpiAwareness")
    check(aware is not None and aware.text == "true/pm", "dpiAware is not true/pm")
    check(awareness is not None and awareness.text == "PerMonitorV2, PerMonitor",
          "dpiAwareness is not PerMonitorV2, PerMonitor")
    for absent in ("activeCodePage", "longPathAware"):
        check(absent not in tags, "the manifest sets " + absent)


def check_icon(found):
    group = found.get((RT_GROUP_ICON, 1))
    check(group is not None, "no icon group 1")
    if group is None:
        return
    _, kind, count = struct.unpack_from("<HHH", group, 0)
    sizes = []
    for i in range(count):
        width, height, _, _, _, bits, size, image_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        edge = width or 256
        sizes.append(edge)
        image = found.get((RT_ICON, image_id), b"")
        check(len(image) == size and bits == 32, "icon image %d: %d bytes, %d bits" % (edge, len(image), bits))
        if edge >= 256:
            check(image.startswith(b"\x89PNG\r\n\x1a\n"), "the 256 px icon is no PNG")
        elif image[:4] == b"\x28\0\0\0":
            check(struct.unpack_from("<ii", image, 4) == (edge, 2 * edge), "icon image %d has another size" % edge)
    check(kind == 1 and sizes == ICON_SIZES, "icon sizes %s" % sizes)


def main():
    exe, description, original, version, fields, company, copyright_ = sys.argv[1:8]
    found = resources(open(exe, "rb").read())
    manifest = found.get((RT_MANIFEST, 1))
    check(manifest is not None, "no RT_MANIFEST 1")
    if manifest is not None:
        check_manifest(manifest)
    blob = found.get((RT_VERSION, 1))
    check(blob is not None, "no version resource")
    if blob is not None:
        file_fields, product_fields, strings = version_strings(blob)
        expected_fields = [int(f) for f in fields.split(",")]
        check(file_fields == expected_fields, "FILEVERSION %s" % file_fields)
        check(product_fields == expected_fields, "PRODUCTVERSION %s" % product_fields)
        expected = {"CompanyName": company, "FileDescription": description, "FileVersion": version,
                    "LegalCopyright": copyright_, "OriginalFilename": original, "ProductName": "Osmira Vaeloria",
                    "ProductVersion": version}
        for name, text in expected.items():
            check(strings.get(name) == text, "%s is %r, not %r" % (name, strings.get(name), text))
    check_icon(found)
    for failure in failures:
        print("%s: %s" % (exe, failure), file=sys.stderr)
    if not failures:
        print("%s: manifest, version %s, icon %s: ok" % (exe, fields, ICON_SIZES))
    sys.exit(1 if failures else 0)


main()
