import { useEffect } from 'preact/hooks';
import { ArrowLeftIcon } from '../../../components/icons';
import { secondaryButton } from '../../../components/structure';
import { ConsultationScreen } from './ConsultationScreen';

/** The consultation over another screen; Escape, the backdrop and the upper button close it at once. */
export function ConsultationDialog(props: { patientId: string; id: string; onClose: () => void }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') props.onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [props.onClose]);

  return (
    <div
      class="modal-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) props.onClose();
      }}
    >
      <div class="modal modal-wide" role="dialog" aria-modal="true" aria-label="Consultation">
        <div class="stack">
          <div>
            <button type="button" class={secondaryButton} onClick={props.onClose}>
              <ArrowLeftIcon />
              Revenir aux notifications
            </button>
          </div>
          <ConsultationScreen
            patientId={props.patientId}
            id={props.id}
            onBack={props.onClose}
            backLabel="Revenir aux notifications"
          />
        </div>
      </div>
    </div>
  );
}
