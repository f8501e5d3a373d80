"""The quovarine agent daemon and its built-in offline agent.

The front end starts ``python3 -m quovarine.daemon`` and speaks JSON-RPC 2.0
with it, one compact JSON object per line, over the daemon's standard input
and output.
"""

# The one version of the whole program: the build reads it from here.
__version__ = "0.12.0"
