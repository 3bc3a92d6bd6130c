"""Which roots each flavour trusts: the development authority is built into cinderhold-dev and
never into cinderhold. The roots are the PEM text itself, so the authority's base64 lines show up
in an executable that trusts it."""

import os
import unittest
from pathlib import Path


def authority_lines(pem):
    lines = Path(pem).read_text().split("\n")
    return [line for line in lines if line and not line.startswith("-----")]


class Roots(unittest.TestCase):
    def test_development_authority_only_in_the_development_flavour(self):
        lines = authority_lines(os.environ["E2E_DEVELOPMENT_AUTHORITY"])
        self.assertGreater(len(lines), 3)
        production = Path(os.environ["E2E_LAUNCHER"]).read_bytes()
        development = Path(os.environ["E2E_LAUNCHER_DEV"]).read_bytes()
        for line in lines[:-1]:  # the last line is short and could occur by chance
            self.assertNotIn(line.encode(), production, "cinderhold trusts the development authority")
            self.assertIn(line.encode(), development, "cinderhold-dev lacks the development authority")

    def test_both_flavours_trust_the_public_web_roots(self):
        bundle = Path("/etc/ssl/certs/ca-certificates.crt").read_text()
        # A few roots from the system bundle, by their base64 lines.
        samples = [block.split("\n")[1] for block in bundle.split("-----BEGIN CERTIFICATE-----")[1::40]]
        self.assertTrue(samples)
        for binary in (os.environ["E2E_LAUNCHER"], os.environ["E2E_LAUNCHER_DEV"]):
            content = Path(binary).read_bytes()
            for sample in samples:
                self.assertIn(sample.encode(), content, f"{binary} lacks a public root")


if __name__ == "__main__":
    unittest.main()
