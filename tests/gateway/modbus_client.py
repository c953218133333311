#!/usr/bin/env python3
"""A Modbus TCP client for the gateway's tests, on pymodbus: reads and
writes what a test asks and prints what came back, one line per request,
so that the test compares values a client nobody here wrote received.

  modbus_client.py requests HOST PORT          the refused requests, "NAME CODE"
  modbus_client.py map HOST PORT UNIT CSV      every row of the printed map
  modbus_client.py sample HOST PORT UNIT START COUNT SECONDS INTERVAL_MS
                                               "MS V0 V1 ..." per read
CODE is the exception code, 0 for a normal answer, -1 for no answer.
"""
import csv
import sys
import time

from pymodbus.client import ModbusTcpClient
from pymodbus.diag_message import ReturnQueryDataRequest
from pymodbus.mei_message import ReadDeviceInformationRequest
from pymodbus.other_message import ReportSlaveIdRequest
from pymodbus.pdu import ExceptionResponse


def code(response):
    if isinstance(response, ExceptionResponse):
        return response.exception_code
    if response is None or response.isError():
        return -1
    return 0


def connect(host, port):
    client = ModbusTcpClient(host, port=int(port), timeout=2, retries=0)
    if not client.connect():
        sys.exit("cannot connect to %s:%s" % (host, port))
    return client


def requests(host, port):
    c = connect(host, port)
    block = 32  # detector 1's block
    calls = [
        ("read_coils", lambda: c.read_coils(0, 1, slave=1)),
        ("write_coil", lambda: c.write_coil(block, True, slave=1)),
        ("write_register", lambda: c.write_register(block, 7, slave=1)),
        ("write_coils", lambda: c.write_coils(block, [True, False], slave=1)),
        ("write_registers", lambda: c.write_registers(block, [1, 2], slave=1)),
        ("mask_write_register", lambda: c.mask_write_register(address=block, and_mask=0, or_mask=1, unit=1)),
        ("readwrite_registers", lambda: c.readwrite_registers(read_address=block, read_count=1, write_address=block,
                                                               write_registers=[5], unit=1)),
        ("diagnostic", lambda: c.execute(ReturnQueryDataRequest(0x1234, unit=1))),
        ("read_device_information", lambda: c.execute(ReadDeviceInformationRequest(unit=1))),
        ("report_slave_id", lambda: c.execute(ReportSlaveIdRequest(unit=1))),
        ("holding_unit_3", lambda: c.read_holding_registers(block, 1, slave=3)),
        ("input_unit_0", lambda: c.read_input_registers(block, 1, slave=0)),
        ("input_unit_255", lambda: c.read_input_registers(block, 1, slave=255)),
        ("holding_unpolled_block", lambda: c.read_holding_registers(3 * block, 1, slave=1)),
        ("inputs_unpolled_block", lambda: c.read_discrete_inputs(3 * 8, 1, slave=1)),
        ("holding_126", lambda: c.read_holding_registers(0, 126, slave=1)),
        ("holding_ok", lambda: c.read_holding_registers(block, 18, slave=1)),
    ]
    for name, call in calls:
        print(name, code(call()), flush=True)
    c.close()


def mapped(host, port, unit, path):
    c = connect(host, port)
    unit = int(unit)
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            reg, count = int(row["register"]), int(row["count"])
            if row["function"] == "2":
                r = c.read_discrete_inputs(reg, count, slave=unit)
                values = r.bits[:count] if code(r) == 0 else []
                print(row["address"], row["name"], "2", code(r), *[int(v) for v in values], flush=True)
            else:
                h = c.read_holding_registers(reg, count, slave=unit)
                i = c.read_input_registers(reg, count, slave=unit)
                print(row["address"], row["name"], "3", code(h), *(h.registers if code(h) == 0 else []), flush=True)
                print(row["address"], row["name"], "4", code(i), *(i.registers if code(i) == 0 else []), flush=True)
    c.close()


def sample(host, port, unit, start, count, seconds, interval_ms):
    c = connect(host, port)
    t0 = time.monotonic()
    while time.monotonic() - t0 < float(seconds):
        r = c.read_holding_registers(int(start), int(count), slave=int(unit))
        if code(r) != 0:
            sys.exit("read failed: %s" % r)
        print(int((time.monotonic() - t0) * 1000), *r.registers, flush=True)
        time.sleep(int(interval_ms) / 1000)
    c.close()


if __name__ == "__main__":
    commands = {"requests": requests, "map": mapped, "sample": sample}
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    commands[sys.argv[1]](*sys.argv[2:])
