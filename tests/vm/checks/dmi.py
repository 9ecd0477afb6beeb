"""DMI: the info sample against class/dmi/id and against the texts QEMU
was given, quotes, backslashes, commas and non-ASCII letters included."""

from harness.guest import SMBIOS

from .compare import compare, key, page_map

LABELS = ["bios_date", "bios_release", "bios_vendor", "bios_version", "board_asset_tag",
          "board_name", "board_serial", "board_vendor", "board_version", "chassis_asset_tag",
          "chassis_serial", "chassis_vendor", "chassis_version", "product_family",
          "product_name", "product_serial", "product_sku", "product_uuid", "product_version"]
# QEMU's option names for the texts the stage gives.
GIVEN = {("0", "vendor"): "bios_vendor", ("0", "version"): "bios_version",
         ("0", "date"): "bios_date", ("1", "manufacturer"): "system_vendor",
         ("1", "product"): "product_name", ("1", "version"): "product_version",
         ("1", "serial"): "product_serial", ("1", "sku"): "product_sku",
         ("1", "family"): "product_family", ("2", "manufacturer"): "board_vendor",
         ("2", "product"): "board_name", ("2", "version"): "board_version",
         ("2", "serial"): "board_serial", ("2", "asset"): "board_asset_tag",
         ("3", "manufacturer"): "chassis_vendor", ("3", "version"): "chassis_version",
         ("3", "serial"): "chassis_serial", ("3", "asset"): "chassis_asset_tag"}


def expected(snap):
    labels = {}
    for label in LABELS + ["system_vendor"]:
        text = snap.get("/sys/class/dmi/id/" + ("sys_vendor" if label == "system_vendor"
                                                else label))
        if text is not None:
            labels[label] = text.strip()
    return {key("node_dmi_info", **labels): 1.0} if labels else {}


def given_texts():
    out = {}
    for table in SMBIOS:
        fields = table.replace(",,", "\0").split(",")
        pairs = dict(f.split("=", 1) for f in fields)
        for option, text in pairs.items():
            label = GIVEN.get((pairs["type"], option))
            if label:
                out[label] = text.replace("\0", ",")
    return out


def check(report, page, before, after):
    report.check("dmi: node_dmi_info equals class/dmi/id",
                 compare(page_map(page, ("node_dmi_",)), expected(before), expected(after)))
    info = page.family("node_dmi_info")
    problems = []
    for label, text in given_texts().items():
        if not info or info[0][0].get(label) != text:
            problems.append(f"{label}: QEMU was given {text!r}, the page says "
                            f"{info[0][0].get(label) if info else None!r}")
    report.check(f"dmi: {len(given_texts())} texts given to the firmware reach the page intact",
                 problems)
