#!/usr/bin/env python3
"""Another program that uses an SQLite file, through Python's own sqlite3 module.

usage: sqlite_other_program.py FILE STATEMENT... [--hold]
Runs each statement on FILE in autocommit mode, then closes it and ends. With --hold it then
takes an exclusive lock with BEGIN EXCLUSIVE, prints "locked" and keeps the lock until it gets
SIGTERM (or 60 s have passed); it then rolls back, so that it leaves no journal behind, and ends.
"""
import signal
import sqlite3
import sys
import time

args = sys.argv[2:]
hold = args[-1:] == ["--hold"]
db = sqlite3.connect(sys.argv[1], isolation_level=None)
for statement in args[:-1] if hold else args:
    db.execute(statement)
if hold:
    db.execute("BEGIN EXCLUSIVE")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("locked", flush=True)
    try:
        time.sleep(60)
    finally:
        db.execute("ROLLBACK")
db.close()
