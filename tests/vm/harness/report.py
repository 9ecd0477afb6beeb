"""Counts the stage's checks and prints each as it is decided."""


class Report:
    def __init__(self):
        self.passed = 0
        self.failed = 0
        self.skipped = 0

    def check(self, name, problems, detail=""):
        """One check: it passes when `problems` is empty."""
        if problems:
            self.failed += 1
            print(f"FAIL {name}")
            for problem in problems[:20]:
                print(f"     {problem}")
            if len(problems) > 20:
                print(f"     ... and {len(problems) - 20} more")
        else:
            self.passed += 1
            print(f"ok   {name}" + (f" ({detail})" if detail else ""))

    def skip(self, name, reason):
        self.skipped += 1
        print(f"skip {name}: {reason}")

    def closing_line(self):
        return f"{self.passed} passed, {self.failed} failed, {self.skipped} skipped"
