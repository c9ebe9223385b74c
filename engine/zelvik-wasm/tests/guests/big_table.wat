;; A table of two million elements.
(module
  (memory (export "memory") 1)
  (global $top (mut i32) (i32.const 1024))
  (func $alloc (export "alloc") (param $n i32) (result i32) (local $p i32)
    (local.set $p (global.get $top))
    (global.set $top (i32.add (global.get $top) (local.get $n)))
    (local.get $p))
  (func (export "dealloc") (param i32 i32))
  (func (export "abi_version") (result i32) (i32.const 1))
  (func (export "capabilities") (result i32) (i32.const 15))
  (table 2000000 funcref)
)
