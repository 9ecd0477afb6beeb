/*
 * Devices the guest's ACPI drivers bind to: three batteries (one reporting
 * in mA/mAh, one in mW/mWh, one whose rate and voltage are unknown, so that
 * reading them fails with ENODEV), a mains adapter, a thermal zone, a fan and an
 * ACPI 4.0 power meter. Every value is a constant, so the kernel's files
 * stay the same for the whole run and a scrape can be compared with them.
 */
DefinitionBlock ("devices.aml", "SSDT", 2, "QUILLM", "VMSTAGE", 1)
{
    Scope (\_SB)
    {
        Device (BAT0)   /* units: mA, mAh */
        {
            Name (_HID, EisaId ("PNP0C0A"))
            Name (_UID, 0)
            Method (_STA) { Return (0x1F) }
            Method (_BIF)
            {
                Return (Package () {
                    1,      /* power unit: mA */
                    5000,   /* design capacity, mAh */
                    4500,   /* last full charge capacity, mAh */
                    1,      /* rechargeable */
                    11100,  /* design voltage, mV */
                    500, 200, 10, 10,
                    "QM-BAT-A", "SER0001", "LION", "Quillmon Cells"
                })
            }
            Method (_BST)
            {
                Return (Package () {
                    1,      /* discharging */
                    1200,   /* present rate, mA */
                    3000,   /* remaining capacity, mAh */
                    11400   /* present voltage, mV */
                })
            }
        }

        Device (BAT1)   /* units: mW, mWh */
        {
            Name (_HID, EisaId ("PNP0C0A"))
            Name (_UID, 1)
            Method (_STA) { Return (0x1F) }
            Method (_BIF)
            {
                Return (Package () {
                    0,      /* power unit: mW */
                    48000,  /* design capacity, mWh */
                    45000,  /* last full charge capacity, mWh */
                    1,
                    12000,  /* design voltage, mV */
                    4000, 1000, 100, 100,
                    "QM-BAT-B", "SER0002", "LiP", "Quillmon Cells"
                })
            }
            Method (_BST)
            {
                Return (Package () {
                    2,      /* charging */
                    15000,  /* present rate, mW */
                    30000,  /* remaining capacity, mWh */
                    12300   /* present voltage, mV */
                })
            }
        }

        Device (BAT2)   /* rate and voltage unknown: the kernel fails their reads */
        {
            Name (_HID, EisaId ("PNP0C0A"))
            Name (_UID, 2)
            Method (_STA) { Return (0x1F) }
            Method (_BIF)
            {
                Return (Package () {
                    0, 20000, 18000, 1, 7400, 2000, 500, 100, 100,
                    "QM-BAT-C", "SER0003", "NiMH", "Quillmon Cells"
                })
            }
            Method (_BST)
            {
                Return (Package () {
                    0,          /* neither charging nor discharging */
                    0xFFFFFFFF, /* present rate unknown */
                    9000,       /* remaining capacity, mWh */
                    0xFFFFFFFF  /* present voltage unknown */
                })
            }
        }

        Device (ADP0)
        {
            Name (_HID, "ACPI0003")
            Method (_STA) { Return (0x0F) }
            Method (_PSR) { Return (1) }
            Name (_PCL, Package () { \_SB })
        }

        Device (FAN0)
        {
            Name (_HID, EisaId ("PNP0C0B"))
            Name (_UID, 0)
            Name (FSTA, 0)
            Method (_STA) { Return (0x0F) }
            Method (_PSC) { Return (FSTA) }
            Method (_PS0) { FSTA = 0 }
            Method (_PS3) { FSTA = 3 }
        }

        Device (PMT0)
        {
            Name (_HID, "ACPI000D")
            Method (_STA) { Return (0x0F) }
            Method (_PMC)
            {
                Return (Package () {
                    1,          /* can measure */
                    0,          /* unit: mW */
                    0,          /* measurement type */
                    95000,      /* accuracy, thousandths of a percent */
                    1000,       /* sampling time, ms */
                    1000,       /* minimum averaging interval, ms */
                    5000,       /* maximum averaging interval, ms */
                    0xFFFFFFFF, /* hysteresis unknown */
                    0, 0, 0,    /* no cap */
                    "QM-PM-1", "PM0001", "Quillmon Meters"
                })
            }
            Method (_PMM) { Return (24500) }  /* mW */
            Method (_GAI) { Return (2000) }   /* ms */
            Method (_PMD) { Return (Package () { \_SB }) }
        }
    }

    Scope (\_TZ)
    {
        ThermalZone (TZ00)
        {
            Method (_TMP) { Return (3082) }  /* tenths of a kelvin: 35.0 C */
            Method (_CRT) { Return (3732) }  /* 100.0 C */
            Method (_PSV) { Return (3532) }  /* 80.0 C */
            Name (_TSP, 100)
            Name (_TC1, 2)
            Name (_TC2, 3)
            Name (_PSL, Package () { \_SB.FAN0 })
        }
    }
}
