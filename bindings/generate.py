"""Runs the binding generator, and fails where it only warns that a rule of bindings.xml matches no method.

Such a method would be bound all the same, but would keep the interpreter lock that it was meant to release.
"""

import re
import subprocess
import sys

result = subprocess.run(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
if result.returncode != 0 or re.search(r"for function modification.*not found", result.stdout):
    sys.exit(result.stdout)
