"""Where the native library's log lines enter Python's logging."""

import logging

_logger = logging.getLogger("rerovo_vuz")


def _dispatch_log(level_name: str, message: str) -> bool:
    """Called on the main thread for every line. A false result sends the line to the console instead."""
    _logger.log(logging.getLevelNamesMapping().get(level_name, logging.INFO), "%s", message)
    return True
