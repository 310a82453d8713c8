#!/bin/sh
# Empties the kernel's page, dentry and inode caches before a cold run.
# Needs root; compare.py only uses it after checking that it works.
sync
echo 3 > /proc/sys/vm/drop_caches
