-- The shared print ledger: its tables, and the two roles the desks and their
-- administrator log in through. Run once, as the owner of the database or a
-- superuser, in the database the desks will use:
--
--   psql -d invoices -f docs/team-ledger.sql
--
-- Then one login per desk (or per person), with only the rights it needs:
--
--   CREATE ROLE desk_finance1 LOGIN PASSWORD '...' IN ROLE xh_ledger_desk;
--   CREATE ROLE ledger_admin  LOGIN PASSWORD '...' IN ROLE xh_ledger_admin;
--
-- Desks read and add entries; only the administrator's role may also remove one.
-- Running the file again changes nothing. The program creates the same
-- tables itself on first connection when its role may create tables.

BEGIN;

CREATE TABLE IF NOT EXISTS team_ledger_schema_version(version integer NOT NULL);

CREATE TABLE IF NOT EXISTS team_ledger(
  id uuid PRIMARY KEY,                 -- made on the desk: a resend is recognised
  invoice_key text NOT NULL,           -- code|number, or the number alone
  invoice_number text NOT NULL,
  invoice_code text NOT NULL,
  invoice_date text NOT NULL,
  amount numeric(14,2),
  seller text NOT NULL,
  signature text,                      -- the file's signature verdict, when checked
  action text NOT NULL CHECK (action IN ('printed', 'saved')),
  recorded_at timestamptz NOT NULL,
  desk text NOT NULL,
  user_name text NOT NULL);
CREATE INDEX IF NOT EXISTS team_ledger_by_key ON team_ledger(invoice_key, recorded_at);
CREATE INDEX IF NOT EXISTS team_ledger_by_time ON team_ledger(recorded_at);

INSERT INTO team_ledger_schema_version(version)
  SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM team_ledger_schema_version);

DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'xh_ledger_desk') THEN
    CREATE ROLE xh_ledger_desk NOLOGIN;
  END IF;
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'xh_ledger_admin') THEN
    CREATE ROLE xh_ledger_admin NOLOGIN;
  END IF;
END
$$;

REVOKE ALL ON team_ledger, team_ledger_schema_version FROM PUBLIC;
GRANT SELECT, INSERT ON team_ledger TO xh_ledger_desk;
GRANT SELECT ON team_ledger_schema_version TO xh_ledger_desk;
-- The administrator works as a desk does and may also remove entries.
GRANT xh_ledger_desk TO xh_ledger_admin;
GRANT DELETE ON team_ledger TO xh_ledger_admin;

COMMIT;
